/*
 * Collects a result set through the Add calls and renders it as an aligned text table or as JSON.
 * The cells lie in one flat list with no mark where a row ends; the row bounds follow from the
 * number of columns at the time of reading, so a column declared after cells were added shifts
 * them. The text table shows complete rows only, the JSON every cell.
 */
#include "container/mgr_response.h"

#include <algorithm>
#include <cstdio>
#include <string_view>

namespace container {

namespace {

// Building a std::string from a null pointer is undefined, so null texts are stored as empty ones.
const char* OrEmpty(const char* text) {
    return text != nullptr ? text : "";
}

// The well-formed UTF-8 sequences: a lead byte range, the range its second
// byte must fall in (narrower for some leads, which rules out overlong forms
// and surrogates), and the sequence length. Later bytes are 0x80 to 0xBF.
struct Utf8Form {
    unsigned char leadLow, leadHigh, secondLow, secondHigh;
    size_t length;
};
constexpr unsigned char kContinuationLow = 0x80;
constexpr unsigned char kContinuationHigh = 0xBF;
constexpr Utf8Form kUtf8Forms[] = {
    {0xC2, 0xDF, 0x80, 0xBF, 2}, {0xE0, 0xE0, 0xA0, 0xBF, 3}, {0xE1, 0xEC, 0x80, 0xBF, 3}, {0xED, 0xED, 0x80, 0x9F, 3},
    {0xEE, 0xEF, 0x80, 0xBF, 3}, {0xF0, 0xF0, 0x90, 0xBF, 4}, {0xF1, 0xF3, 0x80, 0xBF, 4}, {0xF4, 0xF4, 0x80, 0x8F, 4},
};
// Blanks between two columns of the text table.
constexpr size_t kColumnGap = 2;
// Below this a byte is a control character that JSON must escape.
constexpr unsigned char kFirstPrintable = 0x20;

// Length of the well-formed multi-byte UTF-8 sequence at `at`, 0 when none.
size_t Utf8Length(std::string_view text, size_t at) {
    // The cast matters where char is signed: bytes from 0x80 up would compare as negative. The
    // caller must pass an `at` inside the text, since byte(0) is read unchecked.
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[at + i]); };
    for (const Utf8Form& form : kUtf8Forms) {
        if (byte(0) < form.leadLow || byte(0) > form.leadHigh) {
            continue;
        }
        // The length test comes first, which keeps the later reads inside the text. Lead ranges do
        // not overlap, so a failure here is final. E2 82 AC passes the E1 to EC form and gives 3;
        // ED A0 80 fails because A0 is above 9F.
        if (at + form.length > text.size() || byte(1) < form.secondLow || byte(1) > form.secondHigh) {
            return 0;
        }
        for (size_t i = 2; i < form.length; ++i) {
            if (byte(i) < kContinuationLow || byte(i) > kContinuationHigh) {
                return 0;
            }
        }
        return form.length;
    }
    return 0;
}

void AppendJsonString(std::string& json, std::string_view text) {
    json += '"';
    for (size_t at = 0; at < text.size();) {
        const auto byte = static_cast<unsigned char>(text[at]);
        // ASCII bytes skip the lookup, and 0 sends the byte on to be written or escaped alone.
        const size_t sequence = byte >= kContinuationLow ? Utf8Length(text, at) : 0;
        if (sequence > 0) {
            json.append(text.substr(at, sequence));
            at += sequence;
            continue;
        }
        if (byte == '"' || byte == '\\') {
            json += '\\';
            json += static_cast<char>(byte);
        } else if (byte < kFirstPrintable || byte >= kContinuationLow) {
            char escaped[sizeof "\\u00ff"];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
            json += escaped;
        } else {
            json += static_cast<char>(byte);
        }
        ++at;
    }
    json += '"';
}

void AppendJsonCell(std::string& json, const CMgrResponse::Cell& cell) {
    if (cell.isInt) {
        json += std::to_string(cell.intValue);
    } else {
        AppendJsonString(json, cell.text);
    }
}

}  // namespace

int32_t CMgrResponse::AddField(const char* name, char type, int32_t width, int32_t scale) noexcept {
    m_columns.push_back({OrEmpty(name), type, width, scale});
    // The name is read back from the stored column, where null has already become empty.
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
    // Integer division drops an unfinished row: 7 cells in 3 columns make 2 rows.
    return m_columns.empty() ? 0 : m_cells.size() / m_columns.size();
}

std::string CMgrResponse::ToText() const {
    std::vector<size_t> widths;
    for (const Column& column : m_columns) {
        widths.push_back(column.name.size());
    }
    // Only cells of complete rows widen a column. Without columns RowCount is 0, so the modulo by
    // zero is never reached.
    for (size_t i = 0; i < RowCount() * m_columns.size(); ++i) {
        widths[i % m_columns.size()] = std::max(widths[i % m_columns.size()], m_cells[i].Render().size());
    }
    std::string text;
    const auto line = [&](auto cellText) {
        for (size_t c = 0; c < m_columns.size(); ++c) {
            const std::string value = cellText(c);
            text += value;
            // The last column is not padded, so no line ends in blanks.
            if (c + 1 < m_columns.size()) {
                // The subtraction cannot wrap, because each width is the maximum over the header
                // and every cell printed. In a column of width 5, a value of 2 characters gets 5 -
                // 2 + 2 = 5 blanks.
                text += std::string(widths[c] - value.size() + kColumnGap, ' ');
            }
        }
        text += '\n';
    };
    line([&](size_t c) { return m_columns[c].name; });
    for (size_t row = 0; row < RowCount(); ++row) {
        line([&](size_t c) { return At(row, c).Render(); });
    }
    return text;
}

std::string CMgrResponse::ToJson() const {
    std::string json = "{\"columns\":[";
    for (size_t c = 0; c < m_columns.size(); ++c) {
        const Column& column = m_columns[c];
        json += c > 0 ? ",{\"name\":" : "{\"name\":";
        AppendJsonString(json, column.name);
        json += ",\"type\":";
        // The type is a single char without a terminator, so the view is given its length.
        AppendJsonString(json, std::string_view(&column.type, 1));
        json += ",\"width\":" + std::to_string(column.width) + ",\"scale\":" + std::to_string(column.scale) + "}";
    }
    json += "],\"rows\":[";
    // Without columns the cell count is the row length, which puts all cells in one row. It is 0
    // when there are no cells either, but then the loop does not run.
    const size_t perRow = m_columns.empty() ? m_cells.size() : m_columns.size();
    for (size_t i = 0; i < m_cells.size(); ++i) {
        const bool firstOfRow = i % perRow == 0;
        if (firstOfRow) {
            // Each later row first closes the one before it. Five cells a to e in 2 columns give
            // [a,b],[c,d],[e].
            json += i > 0 ? "],[" : "[";
        } else {
            json += ',';
        }
        AppendJsonCell(json, m_cells[i]);
    }
    // Without cells no row was opened, so there is one bracket fewer to close.
    json += m_cells.empty() ? "]}" : "]]}";
    return json;
}

void CMgrResponse::Clear() {
    m_columns.clear();
    m_cells.clear();
    // IsEmpty looks at this log alone, so it must be emptied along with the data.
    m_calls.clear();
}

}  // namespace container
