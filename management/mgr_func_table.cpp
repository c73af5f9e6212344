/*
 * Numbers functions from 0 in the order they are added; Find lends a pointer that the table still
 * owns.
 */
#include "management/mgr_func_table.h"

namespace qv {

void MgrFuncTable::Add(const MgrFuncEntry& entry) {
    m_entries.emplace(m_count, std::make_unique<MgrFuncEntry>(entry));
    ++m_count;
}

const MgrFuncEntry* MgrFuncTable::Find(uint32_t number) const noexcept {
    const auto found = m_entries.find(number);
    return found != m_entries.end() ? found->second.get() : nullptr;
}

}  // namespace qv
