/*
 * Keeps integer fields by name and looks them up, a null name counting as absent.
 */
#include "container/mgr_request.h"

namespace container {

int32_t CMgrRequest::GetInt(const char* field) noexcept {
    if (field == nullptr) {
        return kAbsentField;
    }
    // The map's transparent comparator accepts the view, so no std::string is built.
    const auto found = m_fields.find(std::string_view(field));
    return found != m_fields.end() ? found->second : kAbsentField;
}

// Replaces an earlier value of the field.
CMgrRequest& CMgrRequest::SetInt(std::string field, int32_t value) {
    m_fields[std::move(field)] = value;
    return *this;
}

}  // namespace container
