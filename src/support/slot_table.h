// The table of a layer's open files: object files (ObjectAccess) and store files (Store)
// each stand in one while they are open, so that an I/O report can close them all.
//
// Rules the table keeps:
//  1. Its slots are numbered 1 to N; each is empty or points at one file. A number outside
//     is never taken (the callers check it as run-time error 201 first).
//  2. A file stands in at most one slot: it enters the slot it holds already, else the
//     first empty one (`place`).
//  3. The table never owns its files: a file leaves it (`forget`) when it is closed or
//     destroyed.
#pragma once

#include <array>
#include <cassert>

namespace tarv::support {

template <typename T, int N>
class SlotTable {
 public:
  static constexpr int kSlots = N;

  // 1 to N: the slot holding `file` (nullptr: the first empty slot); 0 when there is none.
  int find(const T* file) const {
    for (int i = 0; i < N; ++i) {
      if (slots_[i] == file) return i + 1;
    }
    return 0;
  }
  // The slot that `file` is to enter: its own when it has one, else the first empty one;
  // 0 when the table is full.
  int place(const T& file) const {
    const int own = find(&file);
    return own != 0 ? own : find(nullptr);
  }
  T* at(int number) const {
    assert(number >= 1 && number <= N);
    return slots_[number - 1];
  }
  void enter(int number, T& file) {
    assert(number >= 1 && number <= N);
    assert(find(&file) == 0 || find(&file) == number);
    slots_[number - 1] = &file;
  }
  // Empties the slot holding `file`, if any.
  void forget(const T& file) {
    for (T*& slot : slots_) {
      if (slot == &file) slot = nullptr;
    }
  }

  // The slots in order, empty ones as nullptr.
  auto begin() const { return slots_.begin(); }
  auto end() const { return slots_.end(); }

 private:
  std::array<T*, N> slots_{};
};

}  // namespace tarv::support
