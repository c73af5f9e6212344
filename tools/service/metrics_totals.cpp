/*
 * Keeps a last reading and a running total per key, in one map for both widths, so a key must stay
 * with one method.
 */
#include "tools/service/metrics_totals.h"

namespace qvdemo {

uint64_t CMetricsTotals::Advance32(const std::string& key, int32_t reading) {
    const auto bits = static_cast<uint32_t>(reading);
    // A counter first seen has counted from zero.
    STotal& total = m_totals[key];
    // Unsigned subtraction handles the wrap: from -1 to 4 adds 5.
    total.total += static_cast<uint32_t>(bits - static_cast<uint32_t>(total.lastReading));
    total.lastReading = bits;
    return total.total;
}

uint64_t CMetricsTotals::Advance64(const std::string& key, int64_t reading) {
    const auto value = static_cast<uint64_t>(reading < 0 ? 0 : reading);
    STotal& total = m_totals[key];
    // Readings 100, 130, 20 give totals 100, 130, 150.
    total.total += value >= total.lastReading ? value - total.lastReading : value;
    total.lastReading = value;
    return total.total;
}

}  // namespace qvdemo
