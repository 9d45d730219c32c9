/*
 * Builds message text from a caller's string or the system message table and delivers it in the
 * caller's buffer or a newly allocated one. FormatMessageA picks the text, has expandInserts
 * replace the percent sequences unless told to ignore them, optionally joins lines, and then
 * copies the result. InsertArguments hides whether the values come from a va_list or an array. A
 * va_list is consumed as the text is read, so one InsertArguments serves a single pass.
 */
#include <cstdio>
#include <cstring>
#include <string>

#include "system_messages.h"
#include "win32/winbase.h"

namespace {

// Arguments of the inserts: a va_list, or an array of pointer-sized values.
class InsertArguments {
 public:
  InsertArguments(va_list* list, const DWORD_PTR* array) : list_(list), array_(array) {}
  bool present() const { return list_ || array_; }

  // Fetches insert n (1-based). A va_list is read in order, as the platform does.
  DWORD_PTR integer(unsigned n, bool wide) {
    // Insert numbers start at 1, so %3 reads array_[2]. The array form can repeat or reorder
    // inserts; the va_list form ignores n.
    if (array_) return array_[n - 1];
    // The type read must match the size the caller passed, or later arguments would be misread;
    // wide tells the two sizes apart.
    return wide ? DWORD_PTR(va_arg(*list_, long long)) : DWORD_PTR(unsigned(va_arg(*list_, int)));
  }
  const char* string(unsigned n) {
    if (array_) return reinterpret_cast<const char*>(array_[n - 1]);
    return va_arg(*list_, const char*);
  }

 private:
  va_list* list_;
  const DWORD_PTR* array_;
};

// Expands "%1".."%99" (with an optional "!printf-format!"), "%0", "%%", "%n",
// "%t", "%b", "%." and "%!"; returns false on an insert without arguments.
bool expandInserts(const char* text, InsertArguments& args, std::string& out) {
  for (const char* p = text; *p; ++p) {
    if (*p != '%') {
      out += *p;
      continue;
    }
    char c = *++p;
    // A lone percent sign at the end is dropped. Stopping here also keeps the loop from stepping
    // past the terminator.
    if (c == '\0') break;
    if (c == '0') return true;  // ends the message, without its line end
    if (c >= '1' && c <= '9') {
      unsigned n = unsigned(c - '0');
      // At most two digits belong to the number: %12 is insert 12, while %123 is insert 12
      // followed by a literal 3.
      if (p[1] >= '0' && p[1] <= '9') n = n * 10 + unsigned(*++p - '0');
      std::string printfFormat = "s";
      if (p[1] == '!') {
        // For "%1!08lx!" the format becomes "08lx" and p moves to the closing mark, which the loop
        // then steps over. A missing closing mark fails the whole message.
        const char* end = std::strchr(p + 2, '!');
        if (!end) return false;
        printfFormat.assign(p + 2, end);
        p = end;
      }
      if (!args.present()) return false;
      char conversion = printfFormat.empty() ? 's' : printfFormat.back();
      std::string format = "%" + printfFormat;
      char piece[512];
      // Strings are appended directly, so the 512-byte piece does not limit their length.
      if (conversion == 's') {
        const char* s = args.string(n);
        out += s ? s : "(null)";
        continue;
      }
      bool wide = printfFormat.find('l') != std::string::npos || printfFormat.find("I64") != std::string::npos;
      // I64 is the Windows spelling of a 64-bit length, which the Linux printf writes as ll:
      // "%I64d" becomes "%lld".
      if (auto pos = format.find("I64"); pos != std::string::npos) format.replace(pos, 3, "ll");
      DWORD_PTR value = args.integer(n, wide);
      if (conversion == 'p')
        std::snprintf(piece, sizeof piece, format.c_str(), reinterpret_cast<void*>(value));
      else if (wide)
        std::snprintf(piece, sizeof piece, format.c_str(), static_cast<long long>(value));
      else
        std::snprintf(piece, sizeof piece, format.c_str(), static_cast<int>(value));
      out += piece;
      continue;
    }
    switch (c) {
      case 'n':
        out += "\r\n";
        break;
      case 't':
        out += '\t';
        break;
      case 'b':
        out += ' ';
        break;
      case 'r':
        out += '\r';
        break;
      default:
        out += c;
        break;  // "%%", "%.", "%!" and the like stand for the character
    }
  }
  return true;
}

// A width limit of 255 joins the text's own lines into one.
void joinLines(std::string& text) {
  std::string joined;
  // A "\r\n" pair gives one space, not two, and a lone '\n' also gives one. A '\r' without a '\n'
  // after it is kept.
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      ++i;
      joined += ' ';
    } else if (text[i] == '\n') {
      joined += ' ';
    } else {
      joined += text[i];
    }
  }
  text = std::move(joined);
}

}  // namespace

extern "C" DWORD FormatMessageA(DWORD flags, LPCVOID source, DWORD messageId, DWORD, LPSTR buffer, DWORD size,
                                va_list* arguments) {
  const char* text = nullptr;
  // When both source flags are set, the caller's string wins and messageId is not used.
  if (flags & FORMAT_MESSAGE_FROM_STRING) {
    text = static_cast<const char*>(source);
  } else if (flags & FORMAT_MESSAGE_FROM_SYSTEM) {
    text = kl::win32::systemMessageText(messageId);
  }
  if (!text) {
    // With a source flag set the message was not found; with neither flag the call itself is
    // invalid.
    SetLastError((flags & (FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_FROM_SYSTEM)) ? ERROR_MR_MID_NOT_FOUND
                                                                                     : ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::string out;
  if (flags & FORMAT_MESSAGE_IGNORE_INSERTS) {
    out = text;
  } else {
    // With the array flag, the arguments pointer is really the address of an array of values, so
    // it is reinterpreted and not read as a va_list.
    InsertArguments args(
        (flags & FORMAT_MESSAGE_ARGUMENT_ARRAY) ? nullptr : arguments,
        (flags & FORMAT_MESSAGE_ARGUMENT_ARRAY) ? reinterpret_cast<const DWORD_PTR*>(arguments) : nullptr);
    if (!expandInserts(text, args, out)) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return 0;
    }
  }
  // Only the full mask value changes the text; smaller widths leave the lines as they are.
  if ((flags & FORMAT_MESSAGE_MAX_WIDTH_MASK) == FORMAT_MESSAGE_MAX_WIDTH_MASK) joinLines(out);

  if (flags & FORMAT_MESSAGE_ALLOCATE_BUFFER) {
    if (!buffer) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return 0;
    }
    // Here size is a minimum: a 3-character message needs 4 bytes, but size 64 allocates 64. The
    // caller owns the block and frees it with LocalFree.
    size_t bytes = out.size() + 1 > size ? out.size() + 1 : size;
    auto* allocated = static_cast<char*>(LocalAlloc(LMEM_FIXED, bytes));
    if (!allocated) return 0;
    std::memcpy(allocated, out.c_str(), out.size() + 1);
    *reinterpret_cast<LPSTR*>(buffer) = allocated;
    return DWORD(out.size());
  }
  // Text that does not fit is refused, not truncated. A 3-character message needs size 4, though
  // the returned length is 3.
  if (!buffer || out.size() + 1 > size) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::memcpy(buffer, out.c_str(), out.size() + 1);
  return DWORD(out.size());
}
