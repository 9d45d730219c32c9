// Reader of the firmware files (TI COFF object files) both drivers load:
// the file header, the optional header with the entry point, and the
// section headers with the rule for which sections are loaded.
#pragma once

#include "klcore/kl_records.h"

#define KL_COFF_FILE_HEADER 22
#define KL_COFF_OPTIONAL_HEADER 28
#define KL_COFF_SECTION_HEADER 40
#define KL_COFF_OPTIONAL_MAGIC 0x108
#define KL_COFF_EXECUTABLE 0x0002

typedef struct _KL_COFF_FILE {
  HANDLE file;
  USHORT sections;
  ULONG entry;
} KL_COFF_FILE, *PKL_COFF_FILE;

typedef struct _KL_COFF_SECTION {
  CHAR name[9];  // NUL-terminated
  ULONG physicalAddress;
  ULONG address;     // where the data loads
  ULONG words;       // size in 16-bit words
  ULONG dataOffset;  // file position of the data
  USHORT flags;
  UCHAR page;  // memory page
} KL_COFF_SECTION, *PKL_COFF_SECTION;

// What is wrong with a firmware file that does not load.
typedef enum _KL_COFF_PROBLEM {
  KL_COFF_NO_PROBLEM,
  KL_COFF_NOT_OPENED,      // the file does not open
  KL_COFF_SHORT_HEADER,    // it ends within its file or optional header
  KL_COFF_NOT_EXECUTABLE,  // its headers are not those of a TI COFF executable
  KL_COFF_SHORT_SECTION,   // it ends within a section header or a section's data
  KL_COFF_REFUSED,         // the DSP did not take a piece of a section
} KL_COFF_PROBLEM;
// The problem in words, for the event log ("it is not a TI COFF executable").
PCWSTR KlCoff_ProblemText(KL_COFF_PROBLEM problem);

// Reads exactly length bytes at offset; FALSE on a short read or an error.
BOOLEAN KlCoff_Read(HANDLE file, ULONG offset, PVOID buffer, ULONG length);
// Reads and checks the file header (optional header of 28 bytes,
// executable) and the optional header (magic 0x108); FALSE when either is
// wrong or short.
BOOLEAN KlCoff_Open(HANDLE file, PKL_COFF_FILE coff, KL_COFF_PROBLEM* problem = NULL);
// Section header `index` (0-based; headers follow the optional header).
BOOLEAN KlCoff_ReadSection(const KL_COFF_FILE* coff, ULONG index, PKL_COFF_SECTION section);
// A section is loaded when it has data, none of the flags 0x13 and one of
// 0x60.
BOOLEAN KlCoff_IsLoadable(const KL_COFF_SECTION* section);
// The vector section's name starts with "vec".
BOOLEAN KlCoff_IsVectorSection(const KL_COFF_SECTION* section);

// One piece of a loadable section: `words` words read into `piece`, to be
// loaded at `address`; `last` for the section's final piece.
typedef BOOLEAN (*KL_COFF_PIECE_ROUTINE)(PVOID context, const KL_COFF_SECTION* section, PUSHORT piece, ULONG words,
                                         ULONG address, BOOLEAN last);
// Walks the section headers: the vector section's physical address goes to
// *vectorAddress, and every loadable section's data to `forward` in pieces
// of at most pieceWords words read into buffer. FALSE on a short read or
// when forward fails; *problem (when given) says which.
BOOLEAN KlCoff_ForwardSections(const KL_COFF_FILE* coff, PUSHORT buffer, ULONG pieceWords, PULONG vectorAddress,
                               KL_COFF_PIECE_ROUTINE forward, PVOID context, KL_COFF_PROBLEM* problem = NULL);
