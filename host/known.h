// IKnown: the root of every object the container and the channel hand each
// other. The container calls every interface operation by its slot position,
// so the order of declaration is binding: never reorder, insert or add a
// virtual destructor. None of the channel's objects counts references.
//
// Every host interface has a protected non-virtual destructor: it takes no
// slot, and no one can delete an object through an interface pointer. An
// object goes away through Release or through its own type.
#pragma once

#include <cstdint>

class IKnown {
public:
    // Stores the interface answering `id` at `*out` and returns 1, or stores
    // null and returns 0. No reference is taken on the returned interface.
    virtual int32_t QueryInterface(const char* id, IKnown** out) noexcept = 0;
    virtual int32_t AddRef() noexcept = 0;
    virtual int32_t Release() noexcept = 0;

protected:
    // Not virtual: a virtual destructor would take slots.
    ~IKnown() = default;
};
