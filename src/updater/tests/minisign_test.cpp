/*
 * Checks signature verification against keys and signatures made by the minisign program, and the
 * parsing of their text forms. The fixture makes a fresh key and a small program file for each
 * test; a test signs the file, decodes and parses the signature, then verifies it with the right
 * or a wrong key, content, comment or version. The last tests work on fixed strings alone.
 */
#include <gtest/gtest.h>

#include "fixtures.hpp"
#include "qc/updater/minisign.hpp"

namespace mu = qc::updater;
using updater_test::SignatureForm;

namespace {

std::span<const std::uint8_t> bytes_of(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

mu::MinisignPublicKey key_of(const updater_test::MinisignKey& key) {
    auto parsed = mu::parse_public_key(updater_test::read_text(key.public_file));
    EXPECT_TRUE(parsed) << parsed.error();
    return *parsed;
}

// sign() answers the Base64 of the whole signature file, so one decoding gives back its lines of
// text, which parse_signature then takes apart.
mu::MinisignSignature signature_of(const std::string& base64) {
    auto text = mu::decode_base64(base64);
    EXPECT_TRUE(text);
    auto parsed = mu::parse_signature(*text);
    EXPECT_TRUE(parsed) << parsed.error();
    return *parsed;
}

class Minisign : public ::testing::Test {
protected:
    // Declared before key and file, whose initialisers use the directory.
    qc_test::TempDir dir;
    updater_test::MinisignKey key = updater_test::make_minisign_key(dir.path(), "release");
    std::string program = "the new program\n";
    std::filesystem::path file = dir / "qc";
    void SetUp() override { updater_test::write_file(file, program); }
};

} // namespace

TEST_F(Minisign, VerifiesBothSignatureFormsAndTheSignedVersion) {
    for (auto form : {SignatureForm::Prehashed, SignatureForm::Legacy}) {
        auto sig = signature_of(updater_test::sign(key, file, "timestamp:1 version:0.5.0", form));
        EXPECT_EQ(sig.prehashed, form == SignatureForm::Prehashed);
        auto ok = mu::verify(bytes_of(program), sig, key_of(key), "0.5.0");
        EXPECT_TRUE(ok) << ok.error();
        // Without a required version only the signatures are checked, and the version in the
        // comment plays no part.
        EXPECT_TRUE(mu::verify(bytes_of(program), sig, key_of(key), std::nullopt));
    }
}

TEST_F(Minisign, RefusesAlteredFilesOtherKeysAndAlteredTrustedComments) {
    auto signed_base64 = updater_test::sign(key, file, "version:0.5.0");

    auto altered =
        mu::verify(bytes_of(program + "!"), signature_of(signed_base64), key_of(key), std::nullopt);
    ASSERT_FALSE(altered);
    EXPECT_EQ(altered.error(), "The update’s signature does not match its file.");

    // A second genuine key has another id, so the refusal names the key and not the file.
    auto other = updater_test::make_minisign_key(dir.path(), "other");
    auto wrong_key =
        mu::verify(bytes_of(program), signature_of(signed_base64), key_of(other), std::nullopt);
    ASSERT_FALSE(wrong_key);
    EXPECT_EQ(wrong_key.error(),
              "The update was signed with another key than this program trusts.");

    // Another key given this key's id still fails on the signature itself.
    auto impostor = key_of(other);
    // With the ids equal, the quick comparison of ids no longer refuses the key, and the signature
    // check has to do it.
    impostor.key_id = key_of(key).key_id;
    EXPECT_FALSE(
        mu::verify(bytes_of(program), signature_of(signed_base64), impostor, std::nullopt));

    // The comment is changed after signing, and the version asked for is the changed one. The
    // versions therefore agree, and only the signature over the comment can show the change.
    auto sig = signature_of(signed_base64);
    sig.trusted_comment = "version:0.6.0";
    auto rewritten = mu::verify(bytes_of(program), sig, key_of(key), "0.6.0");
    ASSERT_FALSE(rewritten);
    EXPECT_EQ(rewritten.error(), "The update signature’s trusted comment has been altered.");
}

TEST_F(Minisign, RequiredVersionMustBeTheOneSigned) {
    // These comments are set before signing, so the signatures are genuine and only the version
    // rule can refuse them. Naming the right version twice is refused as well, and a field must
    // begin with "version:", so "myversion:" names none.
    const std::pair<const char*, const char*> cases[] = {
        {"timestamp:1 file:qc", "The update signature names no version."},
        {"version:0.6.0",
         "The update signature is for version 0.6.0, not for the announced 0.5.0."},
        {"version:0.5.0-rc.1", "is for version 0.5.0-rc.1"},
        {"version:0.5.0 version:0.5.0", "names more than one version"},
        {"myversion:0.5.0", "names no version"},
    };
    for (auto [comment, reason] : cases) {
        auto sig = signature_of(updater_test::sign(key, file, comment));
        auto r = mu::verify(bytes_of(program), sig, key_of(key), "0.5.0");
        ASSERT_FALSE(r) << comment;
        EXPECT_NE(r.error().find(reason), std::string::npos) << comment << " → " << r.error();
    }
}

TEST(MinisignText, SignedVersionIsOneWhitespaceSeparatedField) {
    // Success without a value means that no version is named; an error is kept for more than one.
    // In "version: 0.5.0" the space ends the field, so the version is empty, not 0.5.0.
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"version:0.5.0", "0.5.0"},
        {"timestamp:1700000000\tfile:qc\tversion:0.5.0", "0.5.0"},
        {"  version:1.0.0-rc.2  hashed", "1.0.0-rc.2"},
        {"timestamp:1 file:qc", std::nullopt},
        {"version: 0.5.0", ""},
        {"", std::nullopt},
    };
    for (const auto& [comment, expected] : cases) {
        auto v = mu::signed_version(comment);
        ASSERT_TRUE(v) << comment;
        EXPECT_EQ(*v, expected) << comment;
    }
    EXPECT_FALSE(mu::signed_version("version:1.0.0 version:1.0.1"));
}

TEST(MinisignText, RefusesMalformedKeysAndSignatures) {
    // In turn: a key without its comment line, a key cut short, and one that isn't Base64. The
    // same key with its comment line is accepted below, even with CRLF line ends.
    EXPECT_FALSE(mu::parse_public_key("RWQVtSnvpJi7zp3CGhFUI4MSSR8mQGjw5kXTJQNZoyFqaY9hXdCSScbc"));
    EXPECT_FALSE(mu::parse_public_key("untrusted comment: k\nRWQVtSnvpJi7zp3C\n"));
    EXPECT_FALSE(mu::parse_public_key("untrusted comment: k\n!!!!\n"));
    EXPECT_TRUE(mu::parse_public_key(
        "untrusted comment: k\r\nRWQVtSnvpJi7zp3CGhFUI4MSSR8mQGjw5kXTJQNZoyFqaY9hXdCSScbc\r\n"));
    EXPECT_FALSE(mu::parse_signature(""));
    // The four lines are in the right order, but their Base64 is too short to hold a signature.
    EXPECT_FALSE(mu::parse_signature("untrusted comment: s\nAAAA\ntrusted comment: t\nAAAA\n"));
    EXPECT_FALSE(mu::decode_base64("not base64"));
    EXPECT_EQ(*mu::decode_base64("aGk="), "hi");
}
