// Core library (libkivocore): the string list.
#pragma once

#include <cstdint>

extern "C" {

// The public head of a string list; the rest of the record belongs to the library.
struct VANTSZLIST {
  std::int32_t capacity;
  std::int32_t count;  // number of items
};
typedef VANTSZLIST* PVANTSZLIST;

PVANTSZLIST VANTCSzListAlloc(int capacity);
const char* VANTCSzListGet(PVANTSZLIST list, int index);
void VANTCSzListFree(PVANTSZLIST list);
}
