// Small owners for Windows handles and COM pointers.
#pragma once

#include <windows.h>

#include <utility>

// Owns a kernel handle closed with CloseHandle. Both null and
// INVALID_HANDLE_VALUE count as "no handle".
class UniqueHandle
{
public:
    UniqueHandle() = default;
    explicit UniqueHandle(HANDLE h) : m_handle(h) {}
    ~UniqueHandle() { reset(); }
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;
    UniqueHandle(UniqueHandle&& other) noexcept : m_handle(std::exchange(other.m_handle, nullptr)) {}
    UniqueHandle& operator=(UniqueHandle&& other) noexcept
    {
        if (this != &other) {
            reset();
            m_handle = std::exchange(other.m_handle, nullptr);
        }
        return *this;
    }

    HANDLE get() const { return m_handle; }
    bool valid() const { return m_handle && m_handle != INVALID_HANDLE_VALUE; }
    explicit operator bool() const { return valid(); }
    void reset(HANDLE h = nullptr)
    {
        if (valid())
            CloseHandle(m_handle);
        m_handle = h;
    }

private:
    HANDLE m_handle = nullptr;
};

// Owns one reference of a COM interface.
template <typename T>
class ComPtr
{
public:
    ComPtr() = default;
    ~ComPtr() { reset(); }
    ComPtr(const ComPtr&) = delete;
    ComPtr& operator=(const ComPtr&) = delete;

    T* get() const { return m_ptr; }
    T* operator->() const { return m_ptr; }
    explicit operator bool() const { return m_ptr != nullptr; }
    // For out-parameters: releases the current pointer first.
    T** put()
    {
        reset();
        return &m_ptr;
    }
    void** putVoid() { return reinterpret_cast<void**>(put()); }
    void reset()
    {
        if (m_ptr)
            m_ptr->Release();
        m_ptr = nullptr;
    }

private:
    T* m_ptr = nullptr;
};

// Frees memory that Windows allocated with LocalAlloc.
template <typename T>
class LocalMem
{
public:
    LocalMem() = default;
    ~LocalMem()
    {
        if (m_ptr)
            LocalFree(reinterpret_cast<HLOCAL>(m_ptr));
    }
    LocalMem(const LocalMem&) = delete;
    LocalMem& operator=(const LocalMem&) = delete;
    T get() const { return m_ptr; }
    T* put() { return &m_ptr; }

private:
    T m_ptr = nullptr;
};

// Owns a BSTR.
class UniqueBstr
{
public:
    explicit UniqueBstr(const wchar_t* text) : m_bstr(SysAllocString(text)) {}
    ~UniqueBstr() { SysFreeString(m_bstr); }
    UniqueBstr(const UniqueBstr&) = delete;
    UniqueBstr& operator=(const UniqueBstr&) = delete;
    BSTR get() const { return m_bstr; }
    explicit operator bool() const { return m_bstr != nullptr; }

private:
    BSTR m_bstr;
};
