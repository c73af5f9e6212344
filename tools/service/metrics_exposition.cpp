/*
 * Chooses an exposition format from an Accept header and writes metric families in it as one
 * string. RenderMetrics joins the two steps: NegotiateMetricsFormat weighs the parsed media
 * ranges, then the chosen renderer writes each family's metadata lines and leaves the samples to
 * AppendSamples, which both renderers share. The formats differ in the metadata's names and order,
 * the unit line, the escaping of help, the histogram bounds and the closing line. No state is kept
 * between calls.
 */
#include "tools/service/metrics_exposition.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <optional>

#include "tools/service/metrics_number.h"

namespace qvdemo {

namespace {

// Compared with a range that ParseAccept has lower-cased, so this has to stay in lower case.
constexpr std::string_view kOpenMetricsRange = "application/openmetrics-text";
constexpr std::string_view kOpenMetricsVersion = "1.0.0";
constexpr std::string_view kTextVersion = "0.0.4";
constexpr double kMaxWeight = 1.0;

// The result is a view into `text`, so it lasts only as long as the caller's characters do.
std::string_view Trim(std::string_view text) {
    const auto isSpace = [](char c) { return c == ' ' || c == '\t'; };
    while (!text.empty() && isSpace(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && isSpace(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

std::string Lower(std::string_view text) {
    std::string lower(text);
    // The lambda takes an unsigned char because std::tolower is undefined for a negative value,
    // which a plain char above 127 can be.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower;
}

// One media range of an Accept header: "type/subtype", its weight and its
// version parameter, if any.
struct SMediaRange {
    std::string range;
    double weight = kMaxWeight;
    std::optional<std::string> version;
};

std::optional<double> ParseWeight(std::string_view text) {
    double weight = 0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), weight);
    // The end pointer must reach the end of the text: "0.5" is read, while "0.5x" stops at the x
    // and gives none. An empty text fails in from_chars, and "1.5" fails the range test.
    if (result.ec != std::errc() || result.ptr != text.data() + text.size() || weight < 0 || weight > kMaxWeight) {
        return std::nullopt;
    }
    return weight;
}

// Splits at commas into ranges, then at semicolons into parameters.
// "application/openmetrics-text;version=1.0.0;q=0.5, text/plain" gives two ranges: the first with
// weight 0.5 and version 1.0.0, the second with weight 1 and no version.
std::vector<SMediaRange> ParseAccept(std::string_view accept) {
    std::vector<SMediaRange> ranges;
    while (!accept.empty()) {
        const size_t comma = accept.find(',');
        std::string_view item = accept.substr(0, comma);
        // The rest is cut off before the item is parsed, so the loop advances whatever the item
        // holds; without a comma the item is the whole rest and this becomes empty.
        accept = comma == std::string_view::npos ? std::string_view() : accept.substr(comma + 1);
        const size_t semicolon = item.find(';');
        SMediaRange range{Lower(Trim(item.substr(0, semicolon))), kMaxWeight, std::nullopt};
        std::string_view parameters = semicolon == std::string_view::npos ? "" : item.substr(semicolon + 1);
        // An empty item, as between two commas, is dropped. An unreadable weight later clears the
        // flag too, which ends the parameter loop and drops this range but not its neighbours.
        bool readable = !range.range.empty();
        while (readable && !parameters.empty()) {
            const size_t next = parameters.find(';');
            const std::string_view parameter = parameters.substr(0, next);
            parameters = next == std::string_view::npos ? std::string_view() : parameters.substr(next + 1);
            const size_t equals = parameter.find('=');
            if (equals == std::string_view::npos) {
                // A parameter without "=" is passed over and does not spoil its range.
                continue;
            }
            const std::string name = Lower(Trim(parameter.substr(0, equals)));
            const std::string_view value = Trim(parameter.substr(equals + 1));
            if (name == "q") {
                const auto weight = ParseWeight(value);
                readable = weight.has_value();
                // The 0 is never used for a choice: a range without a readable weight is not
                // pushed.
                range.weight = weight.value_or(0);
            } else if (name == "version") {
                range.version = std::string(value);
            }
        }
        if (readable) {
            ranges.push_back(std::move(range));
        }
    }
    return ranges;
}

// A bare quote would end the label value early and a bare line feed would end the sample's line;
// the backslash is escaped so that it cannot be taken for the start of an escape.
std::string EscapeLabelValue(std::string_view value) {
    std::string escaped;
    for (const char c : value) {
        switch (c) {
            case '\\':
                escaped += "\\\\";
                break;
            case '"':
                escaped += "\\\"";
                break;
            case '\n':
                escaped += "\\n";
                break;
            default:
                escaped += c;
        }
    }
    return escaped;
}

// The text format escapes a backslash and a line feed in help; OpenMetrics
// also a double quote.
std::string EscapeHelp(std::string_view help, bool quote) {
    std::string escaped;
    for (const char c : help) {
        if (c == '\\') {
            escaped += "\\\\";
        } else if (c == '\n') {
            escaped += "\\n";
        } else if (c == '"' && quote) {
            escaped += "\\\"";
        } else {
            escaped += c;
        }
    }
    return escaped;
}

const char* TypeName(EMetricType type) {
    switch (type) {
        case EMetricType::kCounter:
            return "counter";
        case EMetricType::kHistogram:
            return "histogram";
        case EMetricType::kGauge:
            break;
    }
    return "gauge";
}

// OpenMetrics writes a bucket's bound as a float: "10.0", not "10".
std::string CanonicalBound(const std::string& bound) {
    // One of these characters shows that the bound is already a float or not finite: "0.25",
    // "1e-05" and "+Inf" stay as they are, and only plain digits such as "10" gain ".0".
    return bound.find_first_of(".eInN") == std::string::npos ? bound + ".0" : bound;
}

// Writes one line per sample: family name, suffix, labels, value. The suffix comes from the
// sample, so whoever builds a counter has to set "_total" there; nothing here adds it.
void AppendSamples(const SMetricFamily& family, bool openMetrics, std::string& out) {
    for (const SMetricSample& sample : family.samples) {
        out += family.name;
        out += sample.suffix;
        if (!sample.labels.empty()) {
            out += '{';
            for (size_t i = 0; i < sample.labels.size(); ++i) {
                const auto& [name, value] = sample.labels[i];
                // Only a histogram's "le" is a bound; a label of that name in another family keeps
                // its text.
                const bool bound = openMetrics && family.type == EMetricType::kHistogram && name == "le";
                out += i == 0 ? "" : ",";
                out += name + "=\"" + EscapeLabelValue(bound ? CanonicalBound(value) : value) + "\"";
            }
            out += '}';
        }
        out += ' ';
        out += FormatSampleValue(sample.value);
        out += '\n';
    }
}

}  // namespace

// Both weights start at 0, so a format that is not named counts the same as one refused with q=0.
// "text/plain, application/openmetrics-text;q=0.5" compares 1 with 0.5 and gives the text format.
EMetricsFormat NegotiateMetricsFormat(std::string_view accept) {
    double openMetrics = 0;
    double text = 0;
    for (const SMediaRange& range : ParseAccept(accept)) {
        if (range.range == kOpenMetricsRange && (!range.version || *range.version == kOpenMetricsVersion)) {
            // A range may occur more than once, so its highest weight counts.
            openMetrics = std::max(openMetrics, range.weight);
        } else if ((range.range == "text/plain" && (!range.version || *range.version == kTextVersion)) ||
                   range.range == "text/*" || range.range == "*/*") {
            text = std::max(text, range.weight);
        }
    }
    // A tie goes to OpenMetrics. The test above 0 is needed because an empty header leaves both at
    // 0, which would pass as a tie.
    return openMetrics > 0 && openMetrics >= text ? EMetricsFormat::kOpenMetrics : EMetricsFormat::kPrometheusText;
}

std::string RenderPrometheusText(const std::vector<SMetricFamily>& families) {
    std::string out;
    for (const SMetricFamily& family : families) {
        // The text format names a counter's family as its samples are named.
        const std::string name = family.name + (family.type == EMetricType::kCounter ? "_total" : "");
        out += "# HELP " + name + " " + EscapeHelp(family.help, false) + "\n";
        out += "# TYPE " + name + " " + TypeName(family.type) + "\n";
        AppendSamples(family, false, out);
    }
    return out;
}

std::string RenderOpenMetrics(const std::vector<SMetricFamily>& families) {
    std::string out;
    for (const SMetricFamily& family : families) {
        // The bare family name stands here: "# TYPE qv_transfers counter" precedes samples named
        // qv_transfers_total.
        out += "# TYPE " + family.name + " " + TypeName(family.type) + "\n";
        if (!family.unit.empty()) {
            out += "# UNIT " + family.name + " " + family.unit + "\n";
        }
        out += "# HELP " + family.name + " " + EscapeHelp(family.help, true) + "\n";
        AppendSamples(family, true, out);
    }
    // Has to be the last line, and is written even without families: it tells the client that the
    // body is complete.
    out += "# EOF\n";
    return out;
}

SMetricsBody RenderMetrics(const std::vector<SMetricFamily>& families, std::string_view accept) {
    if (NegotiateMetricsFormat(accept) == EMetricsFormat::kOpenMetrics) {
        // The body and its content type are paired in one return, so a body cannot go out under
        // the other format's type.
        return {RenderOpenMetrics(families), kOpenMetricsType};
    }
    return {RenderPrometheusText(families), kPrometheusTextType};
}

}  // namespace qvdemo
