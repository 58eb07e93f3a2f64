/*
 * Cleans raw names and chat text code point by code point, builds the key names are compared by,
 * and picks a default name from the login. clean_player_name walks the input with sequence_length.
 * It drops malformed bytes one at a time and skips control and invisible characters. It holds a
 * space back until a visible character follows, which folds runs of spaces and trims both ends.
 * name_key folds the text with ICU and takes its confusable skeleton. default_player_name passes
 * the login name through the same cleaning.
 */
#include "PlayerName.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/uspoof.h>

namespace yv {

namespace {

// Length of the well-formed UTF-8 sequence at the start of s, or 0 when it is not one
// (overlong forms, surrogates and code points past U+10FFFF are not).
std::size_t sequence_length(std::string_view s, char32_t& code_point) {
    const auto byte = [&](std::size_t i) { return static_cast<uint8_t>(s[i]); };
    const uint8_t lead = byte(0);
    std::size_t length;
    char32_t min;
    if (lead < 0x80) {
        code_point = lead;
        return 1;
    } else if ((lead & 0xE0) == 0xC0) {
        // Each continuation byte adds six bits: "€" is E2 82 AC, so 0xE2 gives 0x2, then 0x82,
        // then 0x20AC.
        length = 2, min = 0x80, code_point = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, min = 0x800, code_point = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, min = 0x10000, code_point = lead & 0x07;
    } else {
        return 0;
    }
    if (s.size() < length) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) return 0;
        code_point = (code_point << 6) | (byte(i) & 0x3F);
    }
    // The minimum refuses overlong forms: C0 80 decodes to 0, below 0x80, so it is no sequence.
    if (code_point < min || code_point > 0x10FFFF || (code_point >= 0xD800 && code_point <= 0xDFFF)) return 0;
    return length;
}

bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c < 0xA0) || c == 0x2028 || c == 0x2029; }

// Characters that show as nothing yet make two names differ, or turn the text around them
// (zero-width spaces and joiners, bidi controls, BOM, fillers). Variation selectors stay:
// they pick how an emoji looks.
bool is_invisible(char32_t c) {
    const auto code_point = static_cast<UChar32>(c);
    if (u_charType(code_point) == U_FORMAT_CHAR) return true;
    return u_hasBinaryProperty(code_point, UCHAR_DEFAULT_IGNORABLE_CODE_POINT) &&
           !u_hasBinaryProperty(code_point, UCHAR_VARIATION_SELECTOR);
}

}  // namespace

std::string clean_player_name(std::string_view raw, std::size_t max_characters) {
    std::string name;
    std::size_t characters = 0;
    bool pending_space = false;
    while (!raw.empty() && characters < max_characters) {
        char32_t c = 0;
        const std::size_t length = sequence_length(raw, c);
        if (length == 0) {
            // Only the bad byte is dropped, so a valid sequence right after it still decodes.
            raw.remove_prefix(1);
            continue;
        }
        const std::string_view sequence = raw.substr(0, length);
        raw.remove_prefix(length);
        if (is_control(c) || is_invisible(c)) continue;
        if (c == ' ') {
            // A space before any kept character is lost (leading trim), and a run of spaces sets
            // the one flag (folding). A trailing space is never written because nothing follows
            // it.
            pending_space = !name.empty();
            continue;
        }
        if (pending_space) {
            // The held space counts as a character. When it would take the last place, the loop
            // stops instead, so the name never ends in a space: with max 3, "ab c" gives "ab".
            if (++characters == max_characters) break;
            name += ' ';
            pending_space = false;
        }
        name += sequence;
        ++characters;
    }
    return name;
}

std::string name_key(std::string_view name) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* fold = icu::Normalizer2::getNFKCCasefoldInstance(status);
    icu::LocalUSpoofCheckerPointer checker(uspoof_open(&status));
    // Without ICU's normaliser or spoof checker the name itself is the key, so names then compare
    // by their exact bytes.
    if (U_FAILURE(status)) return std::string(name);
    const icu::UnicodeString text = icu::UnicodeString::fromUTF8(icu::StringPiece(name.data(), static_cast<int32_t>(name.size())));
    icu::UnicodeString skeleton;
    // Case and compatibility forms are folded first, and the skeleton is taken of the folded text.
    uspoof_getSkeletonUnicodeString(checker.getAlias(), 0, fold->normalize(text, status), skeleton, &status);
    if (U_FAILURE(status)) return std::string(name);
    std::string key;
    skeleton.toUTF8String(key);
    return key;
}

std::string default_player_name() {
    std::string name;
    // Cleaning can leave "" (a name of control characters only), and then the password database is
    // asked.
    if (const char* user = std::getenv("USER")) name = clean_player_name(user);
    if (name.empty()) {
        if (const passwd* entry = getpwuid(getuid())) name = clean_player_name(entry->pw_name);
    }
    return name.empty() ? "player" : name;
}

}  // namespace yv
