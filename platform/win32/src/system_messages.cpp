/*
 * Translates a Win32 error code into its English message by a binary search over a constant table.
 * The table is built at compile time and never changes, so lookups need no lock, no allocation and
 * no setup call. A code without an entry gives nullptr rather than a generic text, which leaves
 * the fallback to the caller. Adding a message means inserting one row at the place its number
 * dictates.
 */
#include "system_messages.h"

#include <algorithm>
#include <iterator>

namespace kl::win32 {
namespace {

// One row of the table, pairing a code with its complete message. Codes must be unique as well as
// ascending: with two equal codes the search would find just the first, and a row out of order
// could hide itself or others from the search.
struct MessageText {
  DWORD code;
  // Points to a string literal, so it stays valid for the whole run of the program. The text
  // includes the closing "\r\n", which a new row must carry too, because nothing adds it later.
  const char* text;
};

// Sorted by code.
constexpr MessageText kMessages[] = {
    {0, "The operation completed successfully.\r\n"},
    {1, "Incorrect function.\r\n"},
    {2, "The system cannot find the file specified.\r\n"},
    {3, "The system cannot find the path specified.\r\n"},
    {4, "The system cannot open the file.\r\n"},
    {5, "Access is denied.\r\n"},
    {6, "The handle is invalid.\r\n"},
    {8, "Not enough storage is available to process this command.\r\n"},
    {11, "An attempt was made to load a program with an incorrect format.\r\n"},
    {12, "The access code is invalid.\r\n"},
    {13, "The data is invalid.\r\n"},
    {14, "Not enough storage is available to complete this operation.\r\n"},
    {21, "The device is not ready.\r\n"},
    {22, "The device does not recognize the command.\r\n"},
    {23, "Data error (cyclic redundancy check).\r\n"},
    {31, "A device attached to the system is not functioning.\r\n"},
    {32, "The process cannot access the file because it is being used by another process.\r\n"},
    {38, "Reached the end of the file.\r\n"},
    {39, "The disk is full.\r\n"},
    {50, "The request is not supported.\r\n"},
    {55, "The specified network resource or device is no longer available.\r\n"},
    {80, "The file exists.\r\n"},
    {87, "The parameter is incorrect.\r\n"},
    {109, "The pipe has been ended.\r\n"},
    {112, "There is not enough space on the disk.\r\n"},
    {121, "The semaphore timeout period has expired.\r\n"},
    {122, "The data area passed to a system call is too small.\r\n"},
    {123, "The filename, directory name, or volume label syntax is incorrect.\r\n"},
    {126, "The specified module could not be found.\r\n"},
    {127, "The specified procedure could not be found.\r\n"},
    {131, "An attempt was made to move the file pointer before the beginning of the file.\r\n"},
    {145, "The directory is not empty.\r\n"},
    {161, "The specified path is invalid.\r\n"},
    {170, "The requested resource is in use.\r\n"},
    {183, "Cannot create a file when that file already exists.\r\n"},
    {203, "The system could not find the environment option that was entered.\r\n"},
    {206, "The filename or extension is too long.\r\n"},
    {233, "No process is on the other end of the pipe.\r\n"},
    {234, "More data is available.\r\n"},
    {258, "The wait operation timed out.\r\n"},
    {259, "No more data is available.\r\n"},
    {267, "The directory name is invalid.\r\n"},
    {288, "Attempt to release mutex not owned by caller.\r\n"},
    {298, "Too many posts were made to a semaphore.\r\n"},
    {317, "The system cannot find message text for message number 0x%1 in the message file for %2.\r\n"},
    {487, "Attempt to access invalid address.\r\n"},
    {534, "Arithmetic result exceeded 32 bits.\r\n"},
    {735, "The wait was abandoned.\r\n"},
    {995, "The I/O operation has been aborted because of either a thread exit or an application request.\r\n"},
    {996, "Overlapped I/O event is not in a signaled state.\r\n"},
    {997, "Overlapped I/O operation is in progress.\r\n"},
    {998, "Invalid access to memory location.\r\n"},
    {1004, "Invalid flags.\r\n"},
    {1011, "The configuration registry key could not be opened.\r\n"},
    {1012, "The configuration registry key could not be read.\r\n"},
    {1013, "The configuration registry key could not be written.\r\n"},
    {1015, "The registry is corrupted.\r\n"},
    {1018, "Illegal operation attempted on a registry key that has been marked for deletion.\r\n"},
    {1052, "The requested control is not valid for this service.\r\n"},
    {1053, "The service did not respond to the start or control request in a timely fashion.\r\n"},
    {1054, "A thread could not be created for the service.\r\n"},
    {1055, "The service database is locked.\r\n"},
    {1056, "An instance of the service is already running.\r\n"},
    {1057, "The account name is invalid or does not exist.\r\n"},
    {1058,
     "The service cannot be started, either because it is disabled or because it has no enabled devices "
     "associated with it.\r\n"},
    {1060, "The specified service does not exist as an installed service.\r\n"},
    {1061, "The service cannot accept control messages at this time.\r\n"},
    {1062, "The service has not been started.\r\n"},
    {1066, "The service has returned a service-specific error code.\r\n"},
    {1067, "The process terminated unexpectedly.\r\n"},
    {1072, "The specified service has been marked for deletion.\r\n"},
    {1073, "The specified service already exists.\r\n"},
    {1113, "No mapping for the Unicode character exists in the target multi-byte code page.\r\n"},
    {1114, "A dynamic link library (DLL) initialization routine failed.\r\n"},
    {1167, "The device is not connected.\r\n"},
    {1168, "Element not found.\r\n"},
    {1359, "An internal error occurred.\r\n"},
    {1450, "Insufficient system resources exist to complete the requested service.\r\n"},
    {1460, "This operation returned because the timeout period expired.\r\n"},
    {1784, "The supplied user buffer is not valid for the requested operation.\r\n"},
    {1804, "The specified datatype is invalid.\r\n"},
    {1816, "Not enough quota is available to process this command.\r\n"},
};

}  // namespace

// The returned pointer refers to the table itself: the caller must not free it and may keep it.
// Code 0 is an ordinary entry with the success text, so nullptr means "no message" and never "no
// error". Inserts such as %1 and %2 in the text for 317 are returned as they stand; filling them
// in is left to the caller. The whole 32-bit value is compared, so 0x80070005 is not reduced to 5
// and finds nothing.
const char* systemMessageText(DWORD code) {
  // Finds the first row whose code is not less than the one asked for, which is the match if there
  // is one. The comparison takes a row and a plain number, in that order, as lower_bound requires.
  // This relies on the ascending order of the rows.
  auto it = std::lower_bound(std::begin(kMessages), std::end(kMessages), code,
                             [](const MessageText& m, DWORD c) { return m.code < c; });
  // The end test must come first, because a code above 1816 leaves the iterator past the last row,
  // where it may not be read. A gap is caught by the second test: 7 stops at the row for 8, whose
  // code differs, so the result is nullptr.
  if (it == std::end(kMessages) || it->code != code) return nullptr;
  return it->text;
}

}  // namespace kl::win32
