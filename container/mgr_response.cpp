#include "container/mgr_response.h"

#include <algorithm>

namespace container {

namespace {
const char* OrEmpty(const char* text) { return text != nullptr ? text : ""; }
}  // namespace

int32_t CMgrResponse::AddField(const char* name, char type, int32_t width, int32_t scale) noexcept {
    m_columns.push_back({OrEmpty(name), type, width, scale});
    m_calls.push_back("AddField(" + m_columns.back().name + "," + std::string(1, type) + "," + std::to_string(width) +
                      "," + std::to_string(scale) + ")");
    return 0;
}

int32_t CMgrResponse::AddStr(const char* text) noexcept {
    m_cells.push_back({false, 0, OrEmpty(text)});
    m_calls.push_back("AddStr(" + m_cells.back().text + ")");
    return 0;
}

int32_t CMgrResponse::AddInt(int32_t value) noexcept {
    m_cells.push_back({true, value, {}});
    m_calls.push_back("AddInt(" + std::to_string(value) + ")");
    return 0;
}

size_t CMgrResponse::RowCount() const noexcept {
    return m_columns.empty() ? 0 : m_cells.size() / m_columns.size();
}

std::string CMgrResponse::ToText() const {
    std::vector<size_t> widths;
    for (const Column& column : m_columns) {
        widths.push_back(column.name.size());
    }
    for (size_t i = 0; i < RowCount() * m_columns.size(); ++i) {
        widths[i % m_columns.size()] = std::max(widths[i % m_columns.size()], m_cells[i].Render().size());
    }
    std::string text;
    const auto line = [&](auto cellText) {
        for (size_t c = 0; c < m_columns.size(); ++c) {
            const std::string value = cellText(c);
            text += value + std::string(widths[c] - value.size() + (c + 1 < m_columns.size() ? 2 : 0), ' ');
        }
        text += '\n';
    };
    line([&](size_t c) { return m_columns[c].name; });
    for (size_t row = 0; row < RowCount(); ++row) {
        line([&](size_t c) { return At(row, c).Render(); });
    }
    return text;
}

void CMgrResponse::Clear() {
    m_columns.clear();
    m_cells.clear();
    m_calls.clear();
}

}  // namespace container
