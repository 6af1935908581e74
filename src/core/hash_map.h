// The engine's open-addressing hash map with Robin Hood placement.
//
// Elements live in one array of a power-of-two capacity; each holds a value, a
// key and the key's hash, hash 0 meaning "empty". A key's home is hash AND mask;
// an element's displacement is its distance from its home. Insertion walks from
// the home and swaps with any resident that sits closer to its own home than the
// walker does, so the order of the element array (the order walks see) is fully
// decided by the hashes and the insertion sequence.
//
// The hash of a key comes from a hasher type; one hasher per kind of key, each
// with its own formula (see the helpers below). Values and keys are plain data.
#pragma once

#include "core/memory_manager.h"

#include <cstdint>
#include <cstring>
#include <utility>

// ---- key hashes ----

// Variable slots: (slot + 1) with the top bit cleared; distinct slots never share a hash.
inline uint32_t CHashMapHashSlot(int32_t slot) {
    return (static_cast<uint32_t>(slot) + 1u) & 0x7FFFFFFFu;
}
// Object pointers (collector root maps, the global object container).
inline uint32_t CHashMapCalculateHash(const void* address) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(address) >> 6) * 7u + 1u;
}
// Integer keys (the rooms' layer, element and instance-element maps, the job
// manager's token table): key * 0x9E3779B1 + 1 in 32-bit arithmetic. The map keeps
// the low 31 bits, so a multiplier of 0x1E3779B1 gives the same stored hash.
inline uint32_t CHashMapCalculateHash(int32_t key) {
    return static_cast<uint32_t>(key) * 0x9E3779B1u + 1u;
}
inline uint32_t CHashMapHashJobKey(int32_t key) { return CHashMapCalculateHash(key) & 0x7FFFFFFFu; }
// Text keys: MurmurHash3 (32-bit, seed 0) of the text's bytes.
uint32_t CHashMapHashText(const char* text);

// Hasher types: Hash gives the raw hash, Equal compares two keys.
struct SlotKeyHash {
    static uint32_t Hash(int32_t k) { return CHashMapHashSlot(k); }
    static bool Equal(int32_t a, int32_t b) { return a == b; }
};
struct JobKeyHash {
    static uint32_t Hash(int32_t k) { return CHashMapHashJobKey(k); }
    static bool Equal(int32_t a, int32_t b) { return a == b; }
};
struct IntKeyHash {
    static uint32_t Hash(int32_t k) { return CHashMapCalculateHash(k); }
    static bool Equal(int32_t a, int32_t b) { return a == b; }
};
struct ObjectKeyHash {
    static uint32_t Hash(const void* k) { return CHashMapCalculateHash(k); }
    static bool Equal(const void* a, const void* b) { return a == b; }
};
struct TextKeyHash {
    static uint32_t Hash(const char* k) { return CHashMapHashText(k); }
    static bool Equal(const char* a, const char* b) { return a == b || (a && b && std::strcmp(a, b) == 0); }
};

template <typename K> struct CHashMapDefaultHash;
template <> struct CHashMapDefaultHash<int32_t> { using type = SlotKeyHash; };
template <> struct CHashMapDefaultHash<const char*> { using type = TextKeyHash; };
template <typename T> struct CHashMapDefaultHash<T*> { using type = ObjectKeyHash; };

template <typename K, typename V, typename H = typename CHashMapDefaultHash<K>::type>
class CHashMap {
public:
    struct Element {
        V m_value;
        K m_key;
        uint32_t m_hash;  // 0 = empty
    };

    static constexpr uint32_t kDefaultCapacity = 8;

    // growOnLongProbe: also double when the longest probe seen since the last
    // growth passes 16 and the used count passes 0.4 of the capacity.
    explicit CHashMap(uint32_t initialCapacity = kDefaultCapacity, bool growOnLongProbe = false)
        : m_growOnLongProbe(growOnLongProbe) {
        Setup(RoundCapacity(initialCapacity));
    }
    ~CHashMap() { MemoryManager::Free(m_elements); }
    CHashMap(const CHashMap&) = delete;
    CHashMap& operator=(const CHashMap&) = delete;

    // The stored hash of a key: never 0, top bit clear.
    static uint32_t HashOf(K key) {
        uint32_t h = H::Hash(key) & 0x7FFFFFFFu;
        return h != 0 ? h : 1u;
    }

    // Displacement of the element at index from its home.
    uint32_t Displacement(uint32_t index) const {
        return (index + m_curSize - (m_elements[index].m_hash & m_curMask)) & m_curMask;
    }

    // Index of the key's element, or -1.
    int32_t FindIndex(K key) const {
        uint32_t h = HashOf(key);
        uint32_t index = h & m_curMask;
        for (uint32_t dist = 0; dist <= m_curMask; ++dist) {
            const Element& e = m_elements[index];
            if (e.m_hash == h && H::Equal(e.m_key, key)) return static_cast<int32_t>(index);
            if (e.m_hash == 0 || Displacement(index) < dist) return -1;
            index = (index + 1) & m_curMask;
        }
        return -1;
    }

    // The stored value of the key, or null.
    V* Find(K key) {
        int32_t i = FindIndex(key);
        return i < 0 ? nullptr : &m_elements[i].m_value;
    }
    const V* Find(K key) const {
        int32_t i = FindIndex(key);
        return i < 0 ? nullptr : &m_elements[i].m_value;
    }
    bool Contains(K key) const { return FindIndex(key) >= 0; }

    // Inserts or replaces. Returns true when the key was new.
    bool Insert(K key, V value) {
        uint32_t used = static_cast<uint32_t>(m_numUsed);
        if (used > m_growThreshold || (m_growOnLongProbe && m_longestProbe > 16 && used > m_shrinkThreshold))
            Grow();
        return Place(HashOf(key), key, value);
    }

    // The value stored for the key when it is there and not empty (V{}); else
    // make() stored as Insert stores it, placed where the lookup's walk stopped
    // (the same place, and so the same element order, as a lookup followed by
    // Insert gives).
    template <typename Make>
    V FindOrInsert(K key, Make&& make) {
        const uint32_t h = HashOf(key);
        uint32_t index = h & m_curMask;
        uint32_t dist = 0;
        for (; dist <= m_curMask; ++dist) {
            const Element& e = m_elements[index];
            if (e.m_hash == h && H::Equal(e.m_key, key)) {
                if (e.m_value != V{}) return e.m_value;
                break;  // an empty value is replaced the way Insert replaces it
            }
            if (e.m_hash == 0 || Displacement(index) < dist) {
                const uint32_t used = static_cast<uint32_t>(m_numUsed);
                if (used > m_growThreshold || (m_growOnLongProbe && m_longestProbe > 16 && used > m_shrinkThreshold))
                    break;  // Insert grows the map first
                V value = make();
                ++m_numUsed;
                PlaceFrom(h, key, value, index, dist);
                return value;
            }
            index = (index + 1) & m_curMask;
        }
        V value = make();
        Insert(key, value);
        return value;
    }

    // Removes the key, shifting the displaced elements after it back by one.
    bool Delete(K key) {
        int32_t found = FindIndex(key);
        if (found < 0) return false;
        RemoveAt(static_cast<uint32_t>(found));
        return true;
    }

    // Removes the element at index with the backward shift.
    void RemoveAt(uint32_t index) {
        uint32_t next = (index + 1) & m_curMask;
        while (m_elements[next].m_hash != 0 && Displacement(next) != 0) {
            m_elements[index] = m_elements[next];
            index = next;
            next = (next + 1) & m_curMask;
        }
        m_elements[index].m_hash = 0;
        --m_numUsed;
    }

    // Rebuilds the element array at the given capacity (a power of two; raised
    // to the next one and to at least used + 1 so the map never fills).
    void Shrink(uint32_t capacity) {
        capacity = RoundCapacity(capacity);
        while (capacity <= static_cast<uint32_t>(m_numUsed)) capacity <<= 1;
        Rehash(capacity);
    }

    // Drops every element, keeping the capacity.
    void Clear() {
        for (uint32_t i = 0; i < m_curSize; ++i) m_elements[i].m_hash = 0;
        m_numUsed = 0;
    }

    uint32_t Capacity() const { return m_curSize; }
    int32_t Count() const { return m_numUsed; }
    Element& ElementAt(uint32_t index) { return m_elements[index]; }
    const Element& ElementAt(uint32_t index) const { return m_elements[index]; }

    // Walk of the used elements in element order.
    template <typename E>
    class IteratorT {
    public:
        IteratorT(E* elements, uint32_t index, uint32_t end) : m_e(elements), m_i(index), m_end(end) { Skip(); }
        E& operator*() const { return m_e[m_i]; }
        E* operator->() const { return &m_e[m_i]; }
        IteratorT& operator++() { ++m_i; Skip(); return *this; }
        bool operator!=(const IteratorT& o) const { return m_i != o.m_i; }
        bool operator==(const IteratorT& o) const { return m_i == o.m_i; }
    private:
        void Skip() { while (m_i < m_end && m_e[m_i].m_hash == 0) ++m_i; }
        E* m_e;
        uint32_t m_i;
        uint32_t m_end;
    };
    using Iterator = IteratorT<Element>;
    using ConstIterator = IteratorT<const Element>;
    Iterator begin() { return Iterator(m_elements, 0, m_curSize); }
    Iterator end() { return Iterator(m_elements, m_curSize, m_curSize); }
    ConstIterator begin() const { return ConstIterator(m_elements, 0, m_curSize); }
    ConstIterator end() const { return ConstIterator(m_elements, m_curSize, m_curSize); }

    uint32_t m_curSize = 0;        // capacity, a power of two
    int32_t m_numUsed = 0;         // used elements
    uint32_t m_curMask = 0;        // capacity - 1
    uint32_t m_growThreshold = 0;  // 0.6 * capacity, truncated
    Element* m_elements = nullptr;
    uint32_t m_shrinkThreshold = 0;  // 0.4 * capacity, truncated
    uint32_t m_longestProbe = 0;     // longest insertion walk since the last rebuild
    bool m_growOnLongProbe = false;

private:
    static uint32_t RoundCapacity(uint32_t capacity) {
        uint32_t c = 1;
        while (c < capacity && c < 0x80000000u) c <<= 1;
        return c;
    }
    static Element* NewArray(uint32_t capacity) {
        auto* a = static_cast<Element*>(
            MemoryManager::Alloc(sizeof(Element) * capacity, __FILE__, __LINE__, true));
        for (uint32_t i = 0; i < capacity; ++i) a[i].m_hash = 0;
        return a;
    }
    void Setup(uint32_t capacity) {
        m_curSize = capacity;
        m_curMask = capacity - 1;
        m_growThreshold = static_cast<uint32_t>(static_cast<double>(capacity) * 0.6);
        m_shrinkThreshold = static_cast<uint32_t>(static_cast<double>(capacity) * 0.4);
        m_longestProbe = 0;
        m_numUsed = 0;
        m_elements = NewArray(capacity);
    }
    void Grow() { Rehash(m_curSize * 2); }
    void Rehash(uint32_t capacity) {
        Element* old = m_elements;
        uint32_t oldSize = m_curSize;
        Setup(capacity);
        for (uint32_t i = 0; i < oldSize; ++i)
            if (old[i].m_hash != 0) Place(old[i].m_hash, old[i].m_key, old[i].m_value);
        MemoryManager::Free(old);
    }
    bool Place(uint32_t h, K key, V value) {
        ++m_numUsed;
        return PlaceFrom(h, key, value, h & m_curMask, 0);
    }
    // Place's walk from the element at index, dist from the key's home (every
    // element before it on the walk holds a different key, further or as far
    // from its own home). The count is already raised.
    bool PlaceFrom(uint32_t h, K key, V value, uint32_t index, uint32_t dist) {
        for (;;) {
            Element& e = m_elements[index];
            if (dist > m_longestProbe) m_longestProbe = dist;
            if (e.m_hash == 0) {
                e.m_value = value;
                e.m_key = key;
                e.m_hash = h;
                return true;
            }
            uint32_t resident = Displacement(index);
            if (resident < dist) {
                std::swap(e.m_value, value);
                std::swap(e.m_key, key);
                std::swap(e.m_hash, h);
                dist = resident;
            } else if (e.m_hash == h && H::Equal(e.m_key, key)) {
                e.m_value = value;
                --m_numUsed;
                return false;
            }
            index = (index + 1) & m_curMask;
            ++dist;
        }
    }
};
