// Ordered maps and sets whose copies share their contents: a copy takes one reference, and a
// change copies only the path from the root to what it changes (O(log n)), so that a copy of the
// device's state costs the same however much it holds. Each is a value: a copy is unaffected
// by later changes of the original, and the original by the copy's. Entries are iterated in
// key order. Shared parts are never written, so copies may be read on several threads at once.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <utility>

namespace sim {

// An AVL tree of immutable nodes. Each entry lives apart from its node, so that the nodes a
// change copies on its path share their entries with the tree before it.
template <class K, class V, class Less = std::less<K>>
class PersistentMap {
 public:
  using key_type = K;
  using mapped_type = V;
  using value_type = std::pair<const K, V>;
  using size_type = std::size_t;

 private:
  using EntryPtr = std::shared_ptr<value_type>;
  struct Node;
  using NodePtr = std::shared_ptr<const Node>;
  struct Node {
    NodePtr left;
    EntryPtr entry;
    NodePtr right;
    int height;
  };
  // A tree of this height holds more than 10^13 entries, beyond any memory.
  static constexpr std::size_t kMaxHeight = 64;

 public:
  // Walks the entries in key order, holding the path from the root as the nodes still to visit.
  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = PersistentMap::value_type;
    using difference_type = std::ptrdiff_t;
    using pointer = const value_type*;
    using reference = const value_type&;

    const_iterator() = default;
    // Copies only the path's nodes in use, not the whole of its room.
    const_iterator(const const_iterator& other) : depth_(other.depth_) {
      std::copy_n(other.path_.begin(), depth_, path_.begin());
    }
    const_iterator& operator=(const const_iterator& other) {
      depth_ = other.depth_;
      std::copy_n(other.path_.begin(), depth_, path_.begin());
      return *this;
    }
    ~const_iterator() = default;
    reference operator*() const { return *Top()->entry; }
    pointer operator->() const { return Top()->entry.get(); }
    const_iterator& operator++() {
      const Node* visited = path_[--depth_];
      PushLeftmost(visited->right.get());
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator before = *this;
      ++*this;
      return before;
    }
    bool operator==(const const_iterator& other) const { return Top() == other.Top(); }
    bool operator!=(const const_iterator& other) const { return !(*this == other); }

   private:
    friend class PersistentMap;
    const Node* Top() const { return depth_ == 0 ? nullptr : path_[depth_ - 1]; }
    void Push(const Node* node) {
      if (depth_ == kMaxHeight) throw std::length_error("a persistent map lost its balance");
      path_[depth_++] = node;
    }
    void PushLeftmost(const Node* node) {
      for (; node != nullptr; node = node->left.get()) Push(node);
    }
    std::size_t depth_ = 0;
    std::array<const Node*, kMaxHeight> path_;  // only the first depth_ are set
  };
  using iterator = const_iterator;

  PersistentMap() = default;
  PersistentMap(std::initializer_list<value_type> entries)
      : PersistentMap(entries.begin(), entries.end()) {}
  template <class It>
  PersistentMap(It first, It last) {
    for (; first != last; ++first) insert_or_assign(first->first, first->second);
  }

  size_type size() const { return size_; }
  bool empty() const { return size_ == 0; }
  // The longest path from the root, of at most 1.44 log2(size + 2) nodes.
  int height() const { return Height(root_); }

  const_iterator begin() const {
    const_iterator it;
    it.PushLeftmost(root_.get());
    return it;
  }
  const_iterator end() const { return {}; }

  const_iterator find(const K& key) const {
    const_iterator it;
    for (const Node* node = root_.get(); node != nullptr;) {
      if (Less{}(key, node->entry->first)) {
        it.Push(node);
        node = node->left.get();
      } else if (Less{}(node->entry->first, key)) {
        node = node->right.get();
      } else {
        it.Push(node);
        return it;
      }
    }
    return end();
  }
  size_type count(const K& key) const { return Lookup(key) == nullptr ? 0 : 1; }
  const V& at(const K& key) const {
    const value_type* found = Lookup(key);
    if (found == nullptr) throw std::out_of_range("no such key");
    return found->second;
  }

  // The value at key, inserted empty when there is none, for this map alone: the reference
  // stays good until key is erased, or until the map is copied, after which it would write
  // the copy too.
  V& operator[](const K& key) {
    const value_type* found = Lookup(key);
    EntryPtr entry = found == nullptr ? std::make_shared<value_type>(key, V{})
                                      : std::make_shared<value_type>(*found);
    V& value = entry->second;
    Put(std::move(entry));
    return value;
  }
  void insert_or_assign(const K& key, V value) {
    Put(std::make_shared<value_type>(key, std::move(value)));
  }
  // Inserts when key has no value yet; the entry at key, and whether it was inserted.
  std::pair<const_iterator, bool> emplace(const K& key, V value) {
    if (Lookup(key) == nullptr) {
      insert_or_assign(key, std::move(value));
      return {find(key), true};
    }
    return {find(key), false};
  }
  size_type erase(const K& key) {
    bool erased = false;
    root_ = Erase(root_, key, erased);
    if (!erased) return 0;
    --size_;
    return 1;
  }
  void clear() { *this = {}; }

  friend bool operator==(const PersistentMap& a, const PersistentMap& b) {
    return a.size_ == b.size_ && (a.root_ == b.root_ || std::equal(a.begin(), a.end(), b.begin()));
  }
  friend bool operator!=(const PersistentMap& a, const PersistentMap& b) { return !(a == b); }

 private:
  const value_type* Lookup(const K& key) const {
    for (const Node* node = root_.get(); node != nullptr;) {
      if (Less{}(key, node->entry->first)) {
        node = node->left.get();
      } else if (Less{}(node->entry->first, key)) {
        node = node->right.get();
      } else {
        return node->entry.get();
      }
    }
    return nullptr;
  }
  static int Height(const NodePtr& node) { return node ? node->height : 0; }
  static NodePtr Make(NodePtr left, EntryPtr entry, NodePtr right) {
    const int height = 1 + std::max(Height(left), Height(right));
    return std::make_shared<const Node>(
        Node{std::move(left), std::move(entry), std::move(right), height});
  }
  // A node of left, entry and right, rotated when their heights differ by two.
  static NodePtr Balance(NodePtr left, EntryPtr entry, NodePtr right) {
    if (Height(left) > Height(right) + 1) {
      if (Height(left->left) >= Height(left->right))
        return Make(left->left, left->entry, Make(left->right, std::move(entry), std::move(right)));
      const Node& middle = *left->right;
      return Make(Make(left->left, left->entry, middle.left), middle.entry,
                  Make(middle.right, std::move(entry), std::move(right)));
    }
    if (Height(right) > Height(left) + 1) {
      if (Height(right->right) >= Height(right->left))
        return Make(Make(std::move(left), std::move(entry), right->left), right->entry,
                    right->right);
      const Node& middle = *right->left;
      return Make(Make(std::move(left), std::move(entry), middle.left), middle.entry,
                  Make(middle.right, right->entry, right->right));
    }
    return Make(std::move(left), std::move(entry), std::move(right));
  }

  void Put(EntryPtr entry) {
    bool added = false;
    root_ = Insert(root_, std::move(entry), added);
    if (added) ++size_;
  }
  static NodePtr Insert(const NodePtr& node, EntryPtr entry, bool& added) {
    if (!node) {
      added = true;
      return Make(nullptr, std::move(entry), nullptr);
    }
    const K& key = entry->first;
    if (Less{}(key, node->entry->first))
      return Balance(Insert(node->left, std::move(entry), added), node->entry, node->right);
    if (Less{}(node->entry->first, key))
      return Balance(node->left, node->entry, Insert(node->right, std::move(entry), added));
    return Make(node->left, std::move(entry), node->right);
  }

  static NodePtr Erase(const NodePtr& node, const K& key, bool& erased) {
    if (!node) return nullptr;
    if (Less{}(key, node->entry->first)) {
      NodePtr left = Erase(node->left, key, erased);
      return erased ? Balance(std::move(left), node->entry, node->right) : node;
    }
    if (Less{}(node->entry->first, key)) {
      NodePtr right = Erase(node->right, key, erased);
      return erased ? Balance(node->left, node->entry, std::move(right)) : node;
    }
    erased = true;
    if (!node->left) return node->right;
    if (!node->right) return node->left;
    EntryPtr first;
    NodePtr right = EraseFirst(node->right, first);
    return Balance(node->left, std::move(first), std::move(right));
  }
  // The tree without its first entry, which goes to first.
  static NodePtr EraseFirst(const NodePtr& node, EntryPtr& first) {
    if (!node->left) {
      first = node->entry;
      return node->right;
    }
    return Balance(EraseFirst(node->left, first), node->entry, node->right);
  }

  NodePtr root_;
  size_type size_ = 0;
};

// The keys of a PersistentMap, as an ordered set.
template <class K, class Less = std::less<K>>
class PersistentSet {
  struct Present {
    friend bool operator==(Present /*a*/, Present /*b*/) { return true; }
  };
  using Map = PersistentMap<K, Present, Less>;

 public:
  using key_type = K;
  using value_type = K;
  using size_type = std::size_t;

  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = K;
    using difference_type = std::ptrdiff_t;
    using pointer = const K*;
    using reference = const K&;

    const_iterator() = default;
    reference operator*() const { return at_->first; }
    pointer operator->() const { return &at_->first; }
    const_iterator& operator++() {
      ++at_;
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator before = *this;
      ++at_;
      return before;
    }
    bool operator==(const const_iterator& other) const { return at_ == other.at_; }
    bool operator!=(const const_iterator& other) const { return at_ != other.at_; }

   private:
    friend class PersistentSet;
    explicit const_iterator(typename Map::const_iterator at) : at_(at) {}
    typename Map::const_iterator at_;
  };
  using iterator = const_iterator;

  PersistentSet() = default;
  PersistentSet(std::initializer_list<K> keys) {
    for (const K& key : keys) insert(key);
  }

  size_type size() const { return map_.size(); }
  bool empty() const { return map_.empty(); }
  const_iterator begin() const { return const_iterator(map_.begin()); }
  const_iterator end() const { return const_iterator(map_.end()); }
  const_iterator find(const K& key) const { return const_iterator(map_.find(key)); }
  size_type count(const K& key) const { return map_.count(key); }

  // Whether key was not yet in the set.
  bool insert(const K& key) { return map_.emplace(key, Present{}).second; }
  size_type erase(const K& key) { return map_.erase(key); }
  void clear() { map_.clear(); }

  friend bool operator==(const PersistentSet& a, const PersistentSet& b) {
    return a.map_ == b.map_;
  }
  friend bool operator!=(const PersistentSet& a, const PersistentSet& b) {
    return a.map_ != b.map_;
  }

 private:
  Map map_;
};

}  // namespace sim
