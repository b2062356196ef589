// Single values that one thread writes under the plug-in's lock while
// another reads them without it (meters, the bypass flag, parameters).
// Relaxed atomic access keeps each read whole and tells race checkers that
// the sharing is intended; on common targets it is a plain load or store.
#ifndef VORLAN_PLUGIN_SHARED_VALUE_HPP
#define VORLAN_PLUGIN_SHARED_VALUE_HPP

template <typename T> inline T sharedLoad(const T& value)
{
#if defined(__GNUC__) || defined(__clang__)
    T result;
    __atomic_load(&value, &result, __ATOMIC_RELAXED);
    return result;
#else
    return *static_cast<const volatile T*>(&value);
#endif
}

template <typename T> inline void sharedStore(T& target, T value)
{
#if defined(__GNUC__) || defined(__clang__)
    __atomic_store(&target, &value, __ATOMIC_RELAXED);
#else
    *static_cast<volatile T*>(&target) = value;
#endif
}

#endif
