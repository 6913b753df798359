// The Alipay client's result strings: both forms, and verification of the signed part.
#include <gtest/gtest.h>

#include "sdk/pay/AlipayResultParser.h"
#include "sdk/util/MyBase64.h"
#include "sdk/util/RsaKeys.h"
#include "server/DevKeys.h"

namespace kelo {
namespace {

using Opt = std::optional<std::string>;

// One input string and what the parser must make of it. An optional left as {} means the field
// must stay unset, which is not the same as an empty string.
struct Case {
  const char* name;
  std::string input;
  int status;
  std::string message;
  Opt resultText, signature, signType;
};

// The rows pin down where parsing stops. A closing brace ends a value only before a semicolon or
// at the end of the input, so memo={a}b{c}; yields "a}b{c". A status that is missing or not a
// number becomes 0, while an unterminated memo is dropped without losing the status read before
// it. The signed text ends before whichever of sign and sign_type comes first; with no sign_type,
// neither text nor signature is reported, even if a sign is present.
const Case kCases[] = {
    {"client: not installed", "resultStatus={7001};memo={本地没有安装支付宝客户端};result={}", 7001,
     "本地没有安装支付宝客户端", {}, {}, {}},
    {"client: download cancelled", "resultStatus={7001};memo={用户取消下载};result={}", 7001, "用户取消下载", {}, {}, {}},
    {"client: download chosen", "resultStatus={6001};memo={用户下载客户端};result={}", 6001, "用户下载客户端", {}, {}, {}},
    {"client: network error", "resultStatus={6001};memo={网络连接错误};result={}", 6001, "网络连接错误", {}, {}, {}},
    {"client: cancelled", "resultStatus={6001};memo={用户中途取消};result={}", 6001, "用户中途取消", {}, {}, {}},
    {"key/value, signature before sign type",
     "resultStatus={9000};memo={};result={partner=\"2088\"&success=\"true\"&sign=\"ab+/cd==\"&sign_type=\"RSA\"}", 9000,
     "", "partner=\"2088\"&success=\"true\"", "ab+/cd==", "RSA"},
    {"key/value, sign type before signature",
     "resultStatus={9000};memo={ok};result={partner=\"2088\"&success=\"true\"&sign_type=\"RSA\"&sign=\"ab+/cd==\"}", 9000,
     "ok", "partner=\"2088\"&success=\"true\"", "ab+/cd==", "RSA"},
    {"key/value, sign type without signature", "resultStatus={9000};memo={};result={a=\"1\"&sign_type=\"RSA\"}", 9000,
     "", {}, {}, "RSA"},
    {"key/value, no sign type", "resultStatus={9000};memo={};result={a=\"1\"&sign=\"xyz\"}", 9000, "", {}, {}, {}},
    {"key/value, braces inside values", "memo={a}b{c};resultStatus={4000};x={y}", 4000, "a}b{c", {}, {}, {}},
    {"key/value, order free and unknown keys ignored", "extra={1};memo={m};resultStatus={ 6002 }", 6002, "m", {}, {}, {}},
    {"key/value, status not a number", "resultStatus={abc};memo={m};result={}", 0, "m", {}, {}, {}},
    {"key/value, unterminated value", "resultStatus={9000};memo={m", 9000, "", {}, {}, {}},
    {"garbage", "hello world", 0, "", {}, {}, {}},
    {"empty", "", 0, "", {}, {}, {}},
    {"JSON that is not an object", "[9000]", 0, "", {}, {}, {}},
    {"JSON form",
     R"({"memo":{"ResultStatus":"9000","memo":"支付成功","result":"a=\"1\"&b=\"2\"&sign_type=\"RSA\"&sign=\"XY/Z+w==\""}})",
     9000, "支付成功", "a=\"1\"&b=\"2\"", "XY/Z+w==", "RSA"},
    {"JSON form, numeric status",
     R"({"memo":{"ResultStatus":9000,"memo":"","result":"a=\"1\"&sign_type=\"RSA\"&sign=\"S\""}})", 9000, "",
     "a=\"1\"", "S", "RSA"},
    {"JSON form, status other than 9000 reads no result",
     R"({"memo":{"ResultStatus":"6001","memo":"取消","result":"a=\"1\"&sign_type=\"RSA\"&sign=\"S\""}})", 6001, "取消",
     {}, {}, {}},
    {"JSON form, result without sign type", R"({"memo":{"ResultStatus":"9000","memo":"m","result":"a=\"1\""}})", 9000,
     "m", {}, {}, {}},
    {"JSON form without memo", R"({"ResultStatus":"9000"})", 0, "未知错误。", {}, {}, {}},
    {"JSON form, memo not an object", R"({"memo":"9000"})", 0, "未知错误。", {}, {}, {}},
};

TEST(AlipayResultTest, ParsesBothForms) {
  for (const auto& c : kCases) {
    // The cases share the same checks, so the name is what tells them apart in a failure report.
    SCOPED_TRACE(c.name);
    const AlipayResult r = parseAlipayResult(c.input);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.message, c.message);
    // Compares optional with optional: an unset field matches only an unset expectation, so
    // returning "" for a missing result fails here.
    EXPECT_EQ(r.resultText, c.resultText);
    EXPECT_EQ(r.signature, c.signature);
    EXPECT_EQ(r.signType, c.signType);
  }
}

// What the sandbox sends for a confirmed payment: the signed text, then the
// plain Base64 signature, then the sign type.
TEST(AlipayResultTest, SignedPartVerifiesWithTheServicePublicKey) {
  // The key pair is made afresh for each run, so the signature has to be computed here and cannot
  // be a fixed string in the table.
  const RsaKeyPair service = DevKeys::generateRsaKeyPair(1024);
  const std::string signedText = "partner=\"2088\"&out_trade_no=\"K1\"&total_fee=\"6.00\"&success=\"true\"";
  auto signature = RsaKeys::signSha1(signedText, service.privateKeyBase64);
  // Must stop the test on failure, since the next line dereferences the signature.
  ASSERT_TRUE(signature);
  const std::string base64 = MyBase64::encode(*signature);

  // Both field orders have to give back the same signed text, byte for byte, or the signature no
  // longer matches. A 1024-bit key gives a 128-byte signature, which is 172 Base64 characters
  // ending in "=", so the parser also has to keep an equals sign inside the quoted value.
  for (bool signFirst : {true, false}) {
    const std::string tail = signFirst ? "&sign=\"" + base64 + "\"&sign_type=\"RSA\""
                                       : "&sign_type=\"RSA\"&sign=\"" + base64 + "\"";
    const AlipayResult r = parseAlipayResult("resultStatus={9000};memo={};result={" + signedText + tail + "}");
    // Equality with a plain string also proves the optional is set, which the dereferences below
    // rely on.
    ASSERT_EQ(r.resultText, signedText);
    ASSERT_TRUE(r.signature);
    EXPECT_TRUE(RsaKeys::verifySha1Base64(*r.resultText, *r.signature, service.publicKeyBase64));
    // The same signature over a text two characters longer must be rejected; without this, a
    // verifier that accepts everything would pass.
    EXPECT_FALSE(RsaKeys::verifySha1Base64(*r.resultText + "&x", *r.signature, service.publicKeyBase64));
  }
}

}  // namespace
}  // namespace kelo
