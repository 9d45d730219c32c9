// Pool and non-cached memory.
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "check.h"
#include "nt/ex.h"

namespace {

// Serves pool memory from malloc with a header in front of the caller's bytes, which the free
// calls use to recognise the block and compare its tag. Non-cached memory has no such header, so
// the two kinds must not be freed through each other's calls.
constexpr ULONG kPoolMagic = 0x4C4F4F50;  // "POOL"

// The 16-byte alignment also makes the size a multiple of 16, which keeps the caller's pointer
// aligned.
struct alignas(16) PoolHeader {
  ULONG tag;
  ULONG magic;
  SIZE_T size;
};

// Reads the low byte first: 0x656E6F4E gives 4E 6F 6E 65, "None".
[[maybe_unused]] std::string tagText(ULONG tag) {
  std::string s;
  for (int i = 0; i < 4; ++i) {
    char c = static_cast<char>((tag >> (8 * i)) & 0xFF);
    s += (c >= 32 && c < 127) ? c : '.';
  }
  return s;
}

PoolHeader* headerOf(PVOID p) { return static_cast<PoolHeader*>(p) - 1; }

}  // namespace

extern "C" {

PVOID ExAllocatePoolWithTag(POOL_TYPE PoolType, SIZE_T NumberOfBytes, ULONG Tag) {
  // Keeps the addition below from wrapping to a tiny block.
  if (NumberOfBytes > SIZE_MAX - sizeof(PoolHeader)) return nullptr;
  void* mem = std::malloc(sizeof(PoolHeader) + NumberOfBytes);
  if (!mem) return nullptr;
  auto* h = static_cast<PoolHeader*>(mem);
  h->tag = Tag;
  h->magic = kPoolMagic;
  h->size = NumberOfBytes;
  return h + 1;
}

PVOID ExAllocatePool(POOL_TYPE PoolType, SIZE_T NumberOfBytes) {
  return ExAllocatePoolWithTag(PoolType, NumberOfBytes, 0x656E6F4E);  // "None"
}

VOID ExFreePoolWithTag(PVOID P, ULONG Tag) {
  if (!P) {
    KL_NT_CHECK(false, "ExFreePool of NULL");
    return;
  }
  PoolHeader* h = headerOf(P);
  if (h->magic != kPoolMagic) {
    kl::nt::checkFailed("ExFreePool of memory that is not a pool block");
    return;
  }
  KL_NT_CHECK(Tag == 0 || Tag == h->tag,
              "ExFreePoolWithTag with tag \"" + tagText(Tag) + "\" of a block tagged \"" + tagText(h->tag) + "\"");
  h->magic = 0;
  std::free(h);
}

VOID ExFreePool(PVOID P) { ExFreePoolWithTag(P, 0); }

PVOID MmAllocateNonCachedMemory(SIZE_T NumberOfBytes) {
  constexpr SIZE_T kPage = 4096;
  if (NumberOfBytes == 0 || NumberOfBytes > SIZE_MAX - kPage) return nullptr;
  // Rounds up to whole pages, as aligned_alloc wants a multiple of the alignment: 5000 becomes
  // 8192.
  SIZE_T rounded = (NumberOfBytes + kPage - 1) / kPage * kPage;
  void* mem = std::aligned_alloc(kPage, rounded);
  if (mem) std::memset(mem, 0, rounded);
  return mem;
}

VOID MmFreeNonCachedMemory(PVOID BaseAddress, SIZE_T NumberOfBytes) { std::free(BaseAddress); }

}  // extern "C"
