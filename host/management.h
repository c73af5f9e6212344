// Management request and response of the container. A function declares all
// its columns with AddField, then fills the cells row by row, left to right.
// Slot order is binding.
#pragma once

#include <cstdint>

class IMgrRequest {
public:
    virtual int32_t GetInt(const char* field) noexcept = 0;

protected:
    ~IMgrRequest() = default;
};

class IMgrResponse {
public:
    // type is 'I' or 'S'.
    virtual int32_t AddField(const char* name, char type, int32_t width, int32_t scale) noexcept = 0;
    virtual int32_t AddStr(const char* text) noexcept = 0;
    virtual int32_t AddInt(int32_t value) noexcept = 0;

protected:
    ~IMgrResponse() = default;
};
