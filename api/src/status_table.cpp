/*
 * Maps status numbers to a log name and a message text through one constant table. The name and
 * text lookups both go through findStatus and then pick one column of the row it returns. Nothing
 * is built or changed at run time, so any thread may read the table without a lock, and the
 * returned pointers stay valid for as long as the library is loaded.
 */
#include "status_table.h"

#include "kldspdll/klstatus.h"

namespace kldsp {
namespace {

// Name and text are independent, and either may be null: KL_RET_NO_FAXBD has a name but no text,
// KL_RET_CANNOT_CREATE_EVTQEVENT a text but no name, and KL_RET_WAIT_TIMEOUT neither. Code that
// walks the rows must check both pointers before using them.
constexpr StatusRow kRows[] = {
    {KL_RET_NO_DIGIT, "KL_RET_NO_DIGIT", "No digit available"},
    {KL_RET_STARTED, "KL_RET_STARTED", "Voice system already started"},
    {KL_RET_NOT_STARTED, "KL_RET_NOT_STARTED", "Voice system not started"},
    {KL_RET_MALFUNCTION, "KL_RET_MALFUNCTION", "Hardware failed during initialization"},
    {KL_RET_INVALID_FUNC, "KL_RET_INVALID_FUNC", "Function code is not valid"},
    {KL_RET_INVALID_HW_INT, "KL_RET_INVALID_HW_INT", "Bad hardware IRQ at initialization"},
    {KL_RET_INVALID_CHANNEL, "KL_RET_INVALID_CHANNEL", "Channel number is out of range"},
    {KL_RET_BUSY, "KL_RET_BUSY", "Channel is busy"},
    {KL_RET_IDLE, "KL_RET_IDLE", "Channel is idle"},
    {KL_RET_INVALID_PARAM, "KL_RET_INVALID_PARAM", "Invalid argument passed to function"},
    {KL_RET_NOT_AVAILABLE, "KL_RET_NOT_AVAILABLE", "Feature is not available"},
    {KL_RET_EXTENDED_ERROR, "KL_RET_EXTENDED_ERROR", "Extended error"},
    {KL_RET_NO_MUX, "KL_RET_NO_MUX", "Multiplexer is not available"},
    {KL_RET_MUX_ON, "KL_RET_MUX_ON", "Multiplexer system was already started"},
    {KL_RET_MUX_OFF, "KL_RET_MUX_OFF", "Multiplexer system was not started"},
    {KL_RET_BAD_JOIN, "KL_RET_BAD_JOIN", "Invalid crosspoint coordinates"},
    {KL_RET_BAD_CURSOR, "KL_RET_BAD_CURSOR", "Invalid index offset"},
    {KL_RET_XRET_BADHANDLE, "KL_RET_XRET_BADHANDLE", "Bad handle"},
    {KL_XRET_QFILL, "KL_XRET_QFILL", "Event queue is full (has reached maximum limit)"},
    {KL_XRET_QEMPTY, "KL_XRET_QEMPTY", "Event queue is empty"},
    {KL_XRET_BADFUNCTION, "KL_XRET_BADFUNCTION", "Bad function"},
    {KL_XRET_BADPARAM, "KL_XRET_BADPARAM", "Invalid argument passed to function"},
    {KL_RET_DEVICE_NOTFOUND, "KL_RET_DEVICE_NOTFOUND", "Voice interface device was not found"},
    {KL_RET_INTERNAL_ERROR, "KL_RET_INTERNAL_ERROR", "Internal error in kl.dll"},
    {KL_RET_UNKNOWN_DEVICE_ERROR, "KL_RET_UNKNOWN_DEVICE_ERROR", "Unknown device error"},
    {KL_RET_SERVICE_NOT_STARTED, "KL_RET_SERVICE_NOT_STARTED", "Voice service could not be started"},
    {KL_RET_CANNOT_CREATE_EVTQMUTEX, "KL_RET_CANNOT_CREATE_EVTQMUTEX", "Unable to create mutex for the event queue"},
    {KL_RET_CANNOT_CREATE_EVTQEVENT, nullptr, "Unable to create event for the event queue"},
    {KL_RET_NO_MEM, "KL_RET_NO_MEM", "Insufficient memory"},
    {KL_RET_EVENT_QUEUE, "KL_RET_EVENT_QUEUE", "Invalid event queue"},
    {KL_RET_EVTQMUTEX_ABANDONED, "KL_RET_EVTQMUTEX_ABANDONED",
     "The event queue synchronization mutex was abandoned by another thread"},
    {KL_RET_NO_ASSOC_EVTQ, "KL_RET_NO_ASSOC_EVTQ", "No event queue has been associated with channel"},
    {KL_RET_INVALID_FILEINDEX, "KL_RET_INVALID_FILEINDEX",
     "The KL_IO_CONTROL FileIndex field is out of range for the file"},
    {KL_RET_ZERO_FILELENGTH, "KL_RET_ZERO_FILELENGTH", "The KL_IO_CONTROL FileLength field is zero"},
    {KL_RET_COMPAT_NOTSUPPORTED, "KL_RET_COMPAT_NOTSUPPORTED",
     "Compatibility mode is not supported in this implementation"},
    {KL_RET_UNKNOWN_IOTRANS_HANDLE, "KL_RET_UNKNOWN_IOTRANS_HANDLE",
     "The handle in the IO_TRANS structure was not obtained through the Kalorin API file open functions"},
    {KL_RET_CANNOT_CREATE_MUTEX, "KL_RET_CANNOT_CREATE_MUTEX", "Mutex creation failed"},
    {KL_EXCEPTION, "KL_EXCEPTION", "An exception occurred during the API call"},
    {KL_RET_INVALID_FILENAME, "KL_RET_INVALID_FILENAME", "Invalid filename"},
    {KL_RET_VERSION_MISMATCH, "KL_RET_VERSION_MISMATCH", "Version mismatch"},
    {KL_RET_MISSING_TERMINATOR, "KL_RET_MISSING_TERMINATOR", "A terminating entry was not found in an array argument"},
    {KL_RET_NO_FAXBD, "KL_RET_NO_FAXBD", nullptr},
    {KL_RET_CMDBIT_IS_SET, "KL_RET_CMDBIT_IS_SET", nullptr},
    {KL_RET_INTERRUPT_FAILED, "KL_RET_INTERRUPT_FAILED", nullptr},
    {KL_RET_INCOMPATIBLE_BUFFERSIZE, "KL_RET_INCOMPATIBLE_BUFFERSIZE", nullptr},
    {KL_RET_INVALID_FORMAT, "KL_RET_INVALID_FORMAT", "The voice file's format cannot be played in the coding format"},
    {KL_RET_WAIT_TIMEOUT, nullptr, nullptr},
};

}  // namespace

// The span views the static table itself, not a copy, so it may be kept and costs nothing to
// return.
std::span<const StatusRow> statusRows() { return kRows; }

// A plain scan from the top that does not rely on the rows being sorted. If two rows had the same
// number, the first would win. A row is found even when its name and text are both null, as for
// KL_RET_WAIT_TIMEOUT.
const StatusRow* findStatus(uint32_t number) {
  for (const StatusRow& row : kRows) {
    if (row.number == number) return &row;
  }
  return nullptr;
}

// Null covers two cases: the number has no row, or its row has no text. A caller that must tell
// them apart has to use findStatus.
const char* statusText(uint32_t number) {
  const StatusRow* row = findStatus(number);
  return row ? row->text : nullptr;
}

// Null covers a missing row and a row without a name. In statusNameText a null from here leads on
// to the system's message text.
const char* statusName(uint32_t number) {
  const StatusRow* row = findStatus(number);
  return row ? row->name : nullptr;
}

}  // namespace kldsp
