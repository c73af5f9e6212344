// CMgrResponse: a management result set as the container receives it:
// declared columns (name, type letter, width, scale), then cells filled row
// by row, left to right. Every call is also kept in order, so a test can
// compare the exact sequence a management function made.
//
// A cell keeps the operation that filled it (AddInt or AddStr) whatever its
// column's type letter says; rendering shows the value as sent, so in JSON an
// "S" column filled with AddInt holds numbers. Not thread safe: one
// management call fills one response.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/management.h"

namespace container {

class CMgrResponse final : public IMgrResponse {
public:
    struct Column {
        std::string name;
        char type;
        int32_t width;
        int32_t scale;
    };
    struct Cell {
        bool isInt;
        int32_t intValue;
        std::string text;
        // The value as text, whichever operation filled it.
        std::string Render() const { return isInt ? std::to_string(intValue) : text; }
    };

    int32_t AddField(const char* name, char type, int32_t width, int32_t scale) noexcept override;
    int32_t AddStr(const char* text) noexcept override;
    int32_t AddInt(int32_t value) noexcept override;

    const std::vector<Column>& Columns() const noexcept { return m_columns; }
    const std::vector<Cell>& Cells() const noexcept { return m_cells; }
    // Every call in order: "AddField(name,S,255,4)", "AddInt(7)", "AddStr(text)".
    const std::vector<std::string>& Calls() const noexcept { return m_calls; }
    bool IsEmpty() const noexcept { return m_calls.empty(); }

    // Complete rows so far (0 without columns).
    size_t RowCount() const noexcept;
    const Cell& At(size_t row, size_t column) const { return m_cells.at(row * m_columns.size() + column); }
    // The rows as text, columns aligned, headed by the column names.
    std::string ToText() const;
    // One JSON object on one line: "columns", each {"name", "type", "width",
    // "scale"}, and "rows", arrays of cells in column order, an AddInt cell a
    // number and an AddStr cell a string. Cells beyond the last complete row
    // form a shorter last row, and without columns all cells form one row,
    // so nothing the channel sent is hidden. Texts are written as UTF-8
    // where they are; any other byte becomes the code point of its value.
    std::string ToJson() const;

    void Clear();

private:
    std::vector<Column> m_columns;
    std::vector<Cell> m_cells;
    std::vector<std::string> m_calls;
};

}  // namespace container
