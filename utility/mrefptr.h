// Intrusive reference counting: the count lives in the object (MClassBase),
// the handle (MRefPtr) only holds the pointer. Handles may be passed between
// threads; the count changes are atomic, the objects themselves have no lock.
#pragma once

#include <atomic>

namespace mutil {

// Base of every reference-counted object. No virtual operations: the handle
// reaches the count through the held type, and deletes through that type.
class MClassBase {
public:
    MClassBase() noexcept : m_refCount(0) {}
    // A copied object is a new object: it starts without handles.
    MClassBase(const MClassBase&) noexcept : m_refCount(0) {}
    MClassBase& operator=(const MClassBase&) noexcept { return *this; }

    int addRef() noexcept { return ++m_refCount; }
    int releaseRef() noexcept { return --m_refCount; }
    int refCount() const noexcept { return m_refCount.load(); }

private:
    std::atomic<int> m_refCount;
};

template <class T>
class MRefPtr {
public:
    MRefPtr() noexcept : m_ptr(nullptr) {}
    MRefPtr(T* p) noexcept : m_ptr(p) { if (m_ptr) m_ptr->addRef(); }
    MRefPtr(const MRefPtr& other) noexcept : m_ptr(other.m_ptr) { if (m_ptr) m_ptr->addRef(); }
    template <class U>
    MRefPtr(const MRefPtr<U>& other) noexcept : m_ptr(other.get()) { if (m_ptr) m_ptr->addRef(); }
    MRefPtr(MRefPtr&& other) noexcept : m_ptr(other.m_ptr) { other.m_ptr = nullptr; }
    ~MRefPtr() { release(); }

    // The new reference is taken before the old one is dropped, so assigning
    // the object already held never frees it.
    MRefPtr& operator=(T* p) noexcept
    {
        if (p) p->addRef();
        T* old = m_ptr;
        m_ptr = p;
        drop(old);
        return *this;
    }
    MRefPtr& operator=(const MRefPtr& other) noexcept { return *this = other.m_ptr; }
    template <class U>
    MRefPtr& operator=(const MRefPtr<U>& other) noexcept { return *this = other.get(); }
    MRefPtr& operator=(MRefPtr&& other) noexcept
    {
        if (this != &other) {
            T* old = m_ptr;
            m_ptr = other.m_ptr;
            other.m_ptr = nullptr;
            drop(old);
        }
        return *this;
    }

    // Drops the reference; the handle is null afterwards.
    void release() noexcept
    {
        T* old = m_ptr;
        m_ptr = nullptr;
        drop(old);
    }

    T* get() const noexcept { return m_ptr; }
    T* operator->() const noexcept { return m_ptr; }
    T& operator*() const noexcept { return *m_ptr; }
    operator T*() const noexcept { return m_ptr; }

private:
    // An object whose count is already 0 was never counted by a handle that
    // still exists: delete it at once rather than let the count go negative.
    static void drop(T* p) noexcept
    {
        if (!p) return;
        if (p->refCount() == 0 || p->releaseRef() == 0)
            delete p;
    }

    T* m_ptr;
};

} // namespace mutil
