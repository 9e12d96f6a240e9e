#include "identity/keys/BcryptPbkdf.h"

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <string_view>

#include <cryptopp/blowfish.h>
#include <cryptopp/sha.h>

#include "platform/Memory.h"

namespace Norvak::identity {
namespace {

using CryptoPP::word32;

// Crypto++ keeps its Blowfish state (the P-array and the S-boxes, and the
// digits of pi they start from) private and offers only the standard key
// schedule. bcrypt needs the state itself, so it is reached through
// explicit template instantiation, where the language does not check
// access: each Reach(tag) below returns a pointer to one private member.
template <auto Member, typename Tag>
struct Reacher {
    friend constexpr auto Reach(Tag) { return Member; }
};
struct PArrayTag {
    friend constexpr auto Reach(PArrayTag);
};
struct SBoxesTag {
    friend constexpr auto Reach(SBoxesTag);
};
struct InitialPTag {
    friend constexpr auto Reach(InitialPTag);
};
struct InitialSTag {
    friend constexpr auto Reach(InitialSTag);
};
struct EncipherTag {
    friend constexpr auto Reach(EncipherTag);
};
template struct Reacher<&CryptoPP::Blowfish::Base::pbox, PArrayTag>;
template struct Reacher<&CryptoPP::Blowfish::Base::sbox, SBoxesTag>;
template struct Reacher<&CryptoPP::Blowfish::Base::p_init, InitialPTag>;
template struct Reacher<&CryptoPP::Blowfish::Base::s_init, InitialSTag>;
template struct Reacher<&CryptoPP::Blowfish::Base::crypt_block, EncipherTag>;

constexpr std::size_t kPWords = 18;
constexpr std::size_t kSWords = 4 * 256;
constexpr std::size_t kHashSize = 32;  // one bcrypt hash
constexpr std::size_t kSha512Size = 64;
constexpr unsigned kScheduleRounds = 64;
constexpr std::string_view kMagic = "OxychromaticBlowfishSwatDynamite";

// Reads the 32-bit big-endian words of `bytes` one after another, starting
// again from the first byte when they run out.
class CyclicWords {
  public:
    explicit CyclicWords(ByteView bytes) : bytes_(bytes) {}
    word32 Next() {
        word32 word = 0;
        for (int i = 0; i < 4; ++i) {
            word = (word << 8) | bytes_[at_];
            at_ = (at_ + 1) % bytes_.size();
        }
        return word;
    }

  private:
    ByteView bytes_;
    std::size_t at_ = 0;
};

// A Blowfish state that the bcrypt key schedule works on in place.
class BlowfishState {
  public:
    // The initial state: the fractional digits of pi.
    BlowfishState() : p_(cipher_.*Reach(PArrayTag{})), s_(cipher_.*Reach(SBoxesTag{})) {
        std::copy_n(*Reach(InitialPTag{}), kPWords, p_.begin());
        std::copy_n(*Reach(InitialSTag{}), kSWords, s_.begin());
    }

    // The key schedule with salt: the key's words into the P-array, then
    // the whole state replaced by a chain of encryptions, each of the
    // salt's next two words mixed into the block before it is encrypted.
    // With an empty `salt`, the schedule without salt.
    void Expand(ByteView key, ByteView salt) {
        CyclicWords keyWords(key);
        for (word32& p : p_) {
            p ^= keyWords.Next();
        }
        std::optional<CyclicWords> saltWords;
        if (!salt.empty()) {
            saltWords.emplace(salt);
        }
        word32 block[2] = {0, 0};
        const auto refill = [&](word32* into, std::size_t count) {
            for (std::size_t i = 0; i < count; i += 2) {
                if (saltWords) {
                    block[0] ^= saltWords->Next();
                    block[1] ^= saltWords->Next();
                }
                Encipher(block);
                into[i] = block[0];
                into[i + 1] = block[1];
            }
        };
        refill(p_.begin(), kPWords);
        refill(s_.begin(), kSWords);
        platform::Wipe(block, sizeof block);
    }

    // Encrypts the block of two words (left, right) in place (Crypto++
    // reads both words before it writes either).
    void Encipher(word32 block[2]) const { (cipher_.*Reach(EncipherTag{}))(block, block); }

  private:
    CryptoPP::BlowfishEncryption cipher_;
    CryptoPP::FixedSizeSecBlock<word32, kPWords>& p_;
    CryptoPP::FixedSizeSecBlock<word32, kSWords>& s_;
};

// The bcrypt hash of the two SHA-512 digests: the expensive key schedule
// keyed by both, then the magic text encrypted 64 times, its words written
// out little-endian.
void BcryptHash(const CryptoPP::SecByteBlock& passDigest, const CryptoPP::SecByteBlock& saltDigest,
                CryptoPP::SecByteBlock& out) {
    BlowfishState state;
    state.Expand(passDigest, saltDigest);
    for (unsigned i = 0; i < kScheduleRounds; ++i) {
        state.Expand(saltDigest, {});
        state.Expand(passDigest, {});
    }
    CryptoPP::FixedSizeSecBlock<word32, kHashSize / 4> words;
    CyclicWords magic(ViewOf(kMagic));
    for (word32& word : words) {
        word = magic.Next();
    }
    for (unsigned i = 0; i < kScheduleRounds; ++i) {
        for (std::size_t block = 0; block < words.size(); block += 2) {
            state.Encipher(words.begin() + block);
        }
    }
    for (std::size_t i = 0; i < words.size(); ++i) {
        for (std::size_t k = 0; k < 4; ++k) {
            out[4 * i + k] = static_cast<unsigned char>(words[i] >> (8 * k));
        }
    }
}

}  // namespace

void BcryptPbkdf(ByteView passphrase, ByteView salt, std::uint32_t rounds,
                 std::span<unsigned char> key) {
    if (passphrase.empty() || salt.empty() || key.empty() || key.size() > kBcryptLargestKey ||
        rounds == 0) {
        throw std::invalid_argument("bcrypt_pbkdf: empty passphrase, salt or key, or no rounds");
    }
    // Block b of the output gives key bytes b, b + stride, b + 2 stride, ...
    const std::size_t stride = (key.size() + kHashSize - 1) / kHashSize;
    const std::size_t perBlock = (key.size() + stride - 1) / stride;

    CryptoPP::SecByteBlock passDigest(kSha512Size), saltDigest(kSha512Size);
    CryptoPP::SHA512().CalculateDigest(passDigest, passphrase.data(), passphrase.size());
    CryptoPP::SecByteBlock hash(kHashSize), sum(kHashSize);
    for (std::size_t block = 0; block < stride; ++block) {
        const std::uint32_t count = static_cast<std::uint32_t>(block + 1);
        const unsigned char countBytes[4] = {
            static_cast<unsigned char>(count >> 24), static_cast<unsigned char>(count >> 16),
            static_cast<unsigned char>(count >> 8), static_cast<unsigned char>(count)};
        CryptoPP::SHA512 salted;
        salted.Update(salt.data(), salt.size());
        salted.Update(countBytes, sizeof countBytes);
        salted.Final(saltDigest);
        BcryptHash(passDigest, saltDigest, hash);
        sum = hash;
        for (std::uint32_t round = 1; round < rounds; ++round) {
            CryptoPP::SHA512().CalculateDigest(saltDigest, hash, hash.size());
            BcryptHash(passDigest, saltDigest, hash);
            CryptoPP::xorbuf(sum, hash, sum.size());
        }
        for (std::size_t i = 0; i < perBlock; ++i) {
            const std::size_t at = i * stride + block;
            if (at >= key.size()) {
                break;
            }
            key[at] = sum[i];
        }
    }
}

}  // namespace Norvak::identity
