/*
 * Lower-cases UTF-8 text, or turns it into Latin ASCII, through ICU functions looked up by name at
 * run time. The first call to Icu() fills one table of function pointers that later calls share.
 * Both operations test the entries they need for null, convert the text to UTF-16, work on it
 * there and convert it back. Failures carry ICU's name for the error code, or the reason a library
 * did not load.
 */
#include "text/unicode.hpp"

#include <unicode/urename.h>
#include <unicode/ustring.h>
#include <unicode/utrans.h>
#include <unicode/uvernum.h>

#include <memory>
#include <string>

#include "platform/lazy_library.hpp"

// ICU's entry points carry its major version ("u_strToLower_72"); the headers
// rename every call to them, and these give their names as text.
#define VELM_NAME_OF(name) VELM_NAME_OF_EXPANDED(name)
// The second macro is needed because # does not expand its argument: in one step the result would
// be "u_strToLower", without the version the headers add.
#define VELM_NAME_OF_EXPANDED(name) #name

namespace velm::text::unicode {
namespace {

// Windows carries ICU itself: in one library, "icu.dll", from Windows 10 1903
// on, in two before; their entry points carry no version (velm is built with
// U_DISABLE_RENAMING there).
platform::LazyLibrary& Common() {
#if defined(_WIN32)
  // The function pointers kept by Icu() lead into this library, so it has to stay open until the
  // process ends.
  static auto* const library = new platform::LazyLibrary({"icu.dll", "icuuc.dll"});  // never unloaded
#else
  static auto* const library =
      new platform::LazyLibrary({"libicuuc.so." VELM_NAME_OF(U_ICU_VERSION_MAJOR_NUM)});  // never unloaded
#endif
  return *library;
}

platform::LazyLibrary& Internationalisation() {
#if defined(_WIN32)
  static auto* const library = new platform::LazyLibrary({"icu.dll", "icuin.dll"});  // never unloaded
#else
  static auto* const library =
      new platform::LazyLibrary({"libicui18n.so." VELM_NAME_OF(U_ICU_VERSION_MAJOR_NUM)});  // never unloaded
#endif
  return *library;
}

// The functions velm calls, found once.
struct Api {
  decltype(&u_strFromUTF8) fromUtf8 = nullptr;
  decltype(&u_strToUTF8) toUtf8 = nullptr;
  decltype(&u_strToLower) toLower = nullptr;
  decltype(&u_errorName) errorName = nullptr;
  decltype(&utrans_openU) openTransliterator = nullptr;
  decltype(&utrans_transUChars) transliterate = nullptr;
  decltype(&utrans_close) closeTransliterator = nullptr;
};

template <class Function>
void Bind(platform::LazyLibrary& library, const char* name, Function& slot) {
  slot = reinterpret_cast<Function>(library.Find(name));
}

// The lookups run once, even when several threads arrive together, and an entry that came back
// null is not tried again. Lower-casing also triggers the lookups in the second library.
const Api& Icu() {
  static const Api api = [] {
    Api found;
    Bind(Common(), VELM_NAME_OF(u_strFromUTF8), found.fromUtf8);
    Bind(Common(), VELM_NAME_OF(u_strToUTF8), found.toUtf8);
    Bind(Common(), VELM_NAME_OF(u_strToLower), found.toLower);
    Bind(Common(), VELM_NAME_OF(u_errorName), found.errorName);
    Bind(Internationalisation(), VELM_NAME_OF(utrans_openU), found.openTransliterator);
    Bind(Internationalisation(), VELM_NAME_OF(utrans_transUChars), found.transliterate);
    Bind(Internationalisation(), VELM_NAME_OF(utrans_close), found.closeTransliterator);
    return found;
  }();
  return api;
}

// Returns a failure in every case, for callers to take the error from. Icu() must have tried the
// libraries first, so that there is a load error to report.
Status Missing() {
  std::string why = Common().LoadError();
  if (why.empty()) {
    why = Internationalisation().LoadError();
  }
  return Fail("Unicode support is not available: " + why);
}

Error IcuError(const char* what, UErrorCode code) {
  return Error(std::string(what) + ": " + Icu().errorName(code));
}

Result<std::u16string> FromUtf8(std::string_view text) {
  std::u16string wide(text.size(), u'\0');  // UTF-16 never needs more units than UTF-8 has bytes
  int32_t length = 0;
  UErrorCode code = U_ZERO_ERROR;
  // Plain ASCII fills the buffer exactly and leaves no room for a terminator; ICU answers that
  // with a warning, which U_FAILURE does not count.
  Icu().fromUtf8(wide.data(), static_cast<int32_t>(wide.size()), &length, text.data(),
                 static_cast<int32_t>(text.size()), &code);
  if (U_FAILURE(code)) {
    return Fail(IcuError("the text is not UTF-8", code));
  }
  wide.resize(static_cast<std::size_t>(length));
  return wide;
}

Result<std::string> ToUtf8(const std::u16string& wide) {
  // A character outside the basic plane takes two units and four bytes, within the six reserved
  // here. An unpaired surrogate makes the conversion fail.
  std::string text(wide.size() * 3, '\0');  // at most three bytes per UTF-16 unit
  int32_t length = 0;
  UErrorCode code = U_ZERO_ERROR;
  Icu().toUtf8(text.data(), static_cast<int32_t>(text.size()), &length, wide.data(),
               static_cast<int32_t>(wide.size()), &code);
  if (U_FAILURE(code)) {
    return Fail(IcuError("the text cannot be written as UTF-8", code));
  }
  text.resize(static_cast<std::size_t>(length));
  return text;
}

struct TransliteratorCloser {
  void operator()(UTransliterator* transliterator) const { Icu().closeTransliterator(transliterator); }
};
using Transliterator = std::unique_ptr<UTransliterator, TransliteratorCloser>;

}  // namespace

Result<std::string> LowerCase(std::string_view text) {
  if (Icu().fromUtf8 == nullptr || Icu().toUtf8 == nullptr || Icu().toLower == nullptr) {
    return Fail(Missing().error());
  }
  Result<std::u16string> wide = FromUtf8(text);
  if (!wide) {
    return Fail(wide.error());
  }
  // Lower case can grow a text (U+0130 becomes two units): ask for the size first.
  UErrorCode code = U_ZERO_ERROR;
  // Without a buffer ICU returns the length needed and reports an overflow, which is expected
  // here, so code is not tested after this call.
  const int32_t needed =
      Icu().toLower(nullptr, 0, wide->data(), static_cast<int32_t>(wide->size()), "", &code);
  std::u16string lowered(static_cast<std::size_t>(needed), u'\0');
  // ICU functions return at once when code already holds a failure, so without this reset the
  // second call would write nothing.
  code = U_ZERO_ERROR;
  Icu().toLower(lowered.data(), needed, wide->data(), static_cast<int32_t>(wide->size()), "", &code);
  if (U_FAILURE(code)) {
    return Fail(IcuError("the text cannot be lower-cased", code));
  }
  return ToUtf8(lowered);
}

Result<std::string> ToLatinAscii(std::string_view text) {
  const Api& icu = Icu();
  if (icu.fromUtf8 == nullptr || icu.toUtf8 == nullptr || icu.openTransliterator == nullptr ||
      icu.transliterate == nullptr || icu.closeTransliterator == nullptr) {
    return Fail(Missing().error());
  }
  Result<std::u16string> wide = FromUtf8(text);
  if (!wide) {
    return Fail(wide.error());
  }
  const std::u16string id = u"Any-Latin; Latin-ASCII";
  UErrorCode code = U_ZERO_ERROR;
  const Transliterator transliterator(icu.openTransliterator(id.data(), static_cast<int32_t>(id.size()),
                                                             UTRANS_FORWARD, nullptr, 0, nullptr, &code));
  if (U_FAILURE(code) || !transliterator) {
    return Fail(IcuError("the transliteration cannot be set up", code));
  }
  // Transliteration may lengthen the text: grow the buffer until it fits.
  for (std::size_t capacity = wide->size() * 4 + 16;; capacity *= 2) {
    // ICU rewrites the buffer in place, and a try that overflowed may leave it half changed, so
    // each round starts again from the source text. "Café" has 4 units: the first capacity is 4 *
    // 4 + 16 = 32, the next 64.
    std::u16string buffer = *wide;
    buffer.resize(capacity);
    // ICU both reads and updates length and limit, so they too are set afresh in each round; limit
    // at the end of the text means all of it is converted.
    int32_t length = static_cast<int32_t>(wide->size());
    int32_t limit = length;
    code = U_ZERO_ERROR;
    icu.transliterate(transliterator.get(), buffer.data(), &length, static_cast<int32_t>(capacity), 0, &limit,
                      &code);
    if (code == U_BUFFER_OVERFLOW_ERROR) {
      continue;
    }
    if (U_FAILURE(code)) {
      return Fail(IcuError("the text cannot be transliterated", code));
    }
    buffer.resize(static_cast<std::size_t>(length));
    return ToUtf8(buffer);
  }
}

}  // namespace velm::text::unicode
