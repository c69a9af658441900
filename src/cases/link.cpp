/*
 * Turns a parsed cases file into the fragment of a share link. exerciseLink encodes the starting
 * program and the task and takes the list of cases from linkCasesJson, which replaces a hidden
 * case's expected output by the digest of its salt and its expectedForm. hiddenHash gives the same
 * digest for an output only when the salt and the compared form match byte for byte. No state
 * outlives a call, so the same arguments give the same link.
 */
#include "cases/link.h"

#include <array>
#include <cstdint>

#include "cases/compare.h"
#include "cases/report.h"

namespace {

// SHA-256's constants, one for each round; hashBlock uses entry k in round k, so the order matters
// as much as the values.
constexpr std::array<std::uint32_t, 64> ROUND = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

// bits must be from 1 to 31: with 0 the left shift would be by 32, which is undefined for a 32-bit
// value. rotate(1, 1) is 0x80000000.
constexpr std::uint32_t rotate(std::uint32_t value, int bits) {
    return (value >> bits) | (value << (32 - bits));
}

// Folds one block into state and needs 64 readable bytes at block. The sums rely on unsigned
// arithmetic wrapping at 32 bits.
void hashBlock(std::array<std::uint32_t, 8>* state, const unsigned char* block) {
    std::uint32_t w[64];
    // Words are read high byte first on every machine: 61 62 63 80 becomes 0x61626380.
    for (int k = 0; k < 16; ++k)
        w[k] = std::uint32_t(block[4 * k]) << 24 | std::uint32_t(block[4 * k + 1]) << 16 |
               std::uint32_t(block[4 * k + 2]) << 8 | std::uint32_t(block[4 * k + 3]);
    for (int k = 16; k < 64; ++k) {
        std::uint32_t s0 = rotate(w[k - 15], 7) ^ rotate(w[k - 15], 18) ^ (w[k - 15] >> 3);
        std::uint32_t s1 = rotate(w[k - 2], 17) ^ rotate(w[k - 2], 19) ^ (w[k - 2] >> 10);
        w[k] = w[k - 16] + s0 + w[k - 7] + s1;
    }
    // The rounds work on a copy, because the state from before them is added back at the end.
    std::array<std::uint32_t, 8> v = *state;
    for (int k = 0; k < 64; ++k) {
        std::uint32_t s1 = rotate(v[4], 6) ^ rotate(v[4], 11) ^ rotate(v[4], 25);
        std::uint32_t choice = (v[4] & v[5]) ^ (~v[4] & v[6]);
        std::uint32_t t1 = v[7] + s1 + choice + ROUND[k] + w[k];
        std::uint32_t s0 = rotate(v[0], 2) ^ rotate(v[0], 13) ^ rotate(v[0], 22);
        std::uint32_t majority = (v[0] & v[1]) ^ (v[0] & v[2]) ^ (v[1] & v[2]);
        // The whole list is computed from the old v before the assignment, so no value is
        // overwritten while it is still needed.
        v = {t1 + s0 + majority, v[0], v[1], v[2], v[3] + t1, v[4], v[5], v[6]};
    }
    for (int k = 0; k < 8; ++k)
        (*state)[k] += v[k];
}

}  // namespace

std::string sha256Hex(std::string_view bytes) {
    std::array<std::uint32_t, 8> state = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                          0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    std::string padded(bytes);
    // The length is taken before padding and counted in bits. Three bytes get 0x80, 52 zeros and 8
    // length bytes, one block of 64; 56 bytes no longer leave room for the length and fill two
    // blocks.
    std::uint64_t bits = static_cast<std::uint64_t>(bytes.size()) * 8;
    padded.push_back(static_cast<char>(0x80));
    while (padded.size() % 64 != 56)
        padded.push_back('\0');
    for (int shift = 56; shift >= 0; shift -= 8)
        padded.push_back(static_cast<char>((bits >> shift) & 0xFF));
    for (std::size_t at = 0; at < padded.size(); at += 64)
        hashBlock(&state, reinterpret_cast<const unsigned char*>(padded.data() + at));
    static constexpr char HEX[] = "0123456789abcdef";
    std::string hex;
    for (std::uint32_t word : state)
        for (int shift = 28; shift >= 0; shift -= 4)
            hex.push_back(HEX[(word >> shift) & 15]);
    return hex;
}

std::string hiddenHash(std::string_view salt, CompareMode mode, std::string_view text) {
    return sha256Hex(std::string(salt) + comparedForm(mode, text));
}

// The result goes straight into a hidden case's hash, so any change here changes the digests. Two
// modes take stored text as it is, COMPARE_BYTES from expectedDos; the others go through
// comparedForm.
std::string expectedForm(const Case* item) {
    switch (item->settings.compare) {
    case COMPARE_EXACT: return item->expected;
    case COMPARE_BYTES: return item->expectedDos;
    default: return comparedForm(item->settings.compare, item->expected);
    }
}

std::string base64Url(std::string_view bytes) {
    static constexpr char DIGITS[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    std::size_t i = 0;
    // Written as i + 2 < size so that nothing is subtracted from an unsigned size below 2. "Man"
    // is 0x4D616E and gives "TWFu".
    for (; i + 2 < bytes.size(); i += 3) {
        unsigned n = static_cast<unsigned char>(bytes[i]) << 16 | static_cast<unsigned char>(bytes[i + 1]) << 8 |
                     static_cast<unsigned char>(bytes[i + 2]);
        out += {DIGITS[n >> 18], DIGITS[(n >> 12) & 63], DIGITS[(n >> 6) & 63], DIGITS[n & 63]};
    }
    // One byte left over gives two digits ("M" gives "TQ"), two give three ("Ma" gives "TWE"); the
    // low bits are filled with zeros.
    if (bytes.size() - i == 1) {
        unsigned n = static_cast<unsigned char>(bytes[i]) << 16;
        out += {DIGITS[n >> 18], DIGITS[(n >> 12) & 63]};
    } else if (bytes.size() - i == 2) {
        unsigned n = static_cast<unsigned char>(bytes[i]) << 16 | static_cast<unsigned char>(bytes[i + 1]) << 8;
        out += {DIGITS[n >> 18], DIGITS[(n >> 12) & 63], DIGITS[(n >> 6) & 63]};
    }
    return out;
}

std::string linkCasesJson(const CasesFile* file, std::string_view salt) {
    std::string json = "[";
    for (std::size_t k = 0; k < file->cases.size(); ++k) {
        const Case& item = file->cases[k];
        json += k ? "," : "";
        // The teacher's: the page shows it read-only.
        json += "{\"name\":" + jsonString(item.name) + ",\"teacher\":true,\"input\":" +
                jsonString(withoutDosLineEnds(item.input));
        if (item.settings.hidden) {
            // With salt "ab", case 2 gets "ab2", so equal expected outputs in two cases still hash
            // differently. Moving a case to another index changes its hash.
            std::string caseSalt = std::string(salt) + std::to_string(k);
            json += ",\"hidden\":true,\"salt\":" + jsonString(caseSalt) + ",\"hash\":\"" +
                    sha256Hex(caseSalt + expectedForm(&item)) + "\"";
        } else {
            json += ",\"expected\":" + jsonString(item.expected);
        }
        json += ",\"points\":" + std::to_string(item.settings.points) + ",\"compare\":\"" +
                compareModeName(item.settings.compare) + "\",\"steps\":" + std::to_string(item.settings.steps);
        if (item.settings.strictInput)
            json += ",\"input_rule\":\"strict\"";
        json += "}";
    }
    return json + "]";
}

std::string exerciseLink(const CasesFile* file, std::string_view start, std::string_view task,
                         std::string_view base, std::string_view salt) {
    // The input part stays in the link but empty, while an empty task is left out altogether. base
    // is put in front as given, without encoding.
    std::string link = std::string(base) + "#source=" + base64Url(start) + "&input=" +
                       "&cases=" + base64Url(linkCasesJson(file, salt));
    if (!task.empty())
        link += "&task=" + base64Url(task);
    return link;
}
