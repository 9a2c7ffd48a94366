// The mask a composition puts over its secrets: a secret standing as a whole is masked in each
// form a request carries it in, one inside a longer word is left alone.
#include <gtest/gtest.h>

#include <string>

#include "secret_mask.h"

namespace {

struct MaskCase {
    const char* secret;
    const char* text;
    const char* shown;
};

TEST(SecretMask, MasksASecretOnlyWhereItStandsAsAWhole)
{
    // "k/e*y=1": "/" is kept by the synthesis interfaces' query rule, encoded by the OpenAPI's.
    const MaskCase cases[] = {
        {"b", "www.baidu.com", "www.baidu.com"},
        {"b", "b", "******"},
        {"b", "a b c", "a ****** c"},
        {"demo-token", "demo-token 已过期", "****** 已过期"},
        {"demo-token", "The token 'demo-token' has expired!", "The token '******' has expired!"},
        {"demo-token", "token：demo-token", "token：******"},
        {"demo-token", "(demo-token), demo-token.", "(******), ******."},
        {"demo-token", "字demo-token尾", "字******尾"},
        {"demo-token", "xdemo-token", "xdemo-token"},
        {"demo-token", "demo-tokens", "demo-tokens"},
        {"demo-token", "demo-token_2", "demo-token_2"},
        {"demo-token", "2-demo-token", "2-demo-token"},
        {"to&ken#1", "token=to&ken#1", "token=******"},
        {"to&ken#1", "token=to%26ken%231&format=wav", "token=******&format=wav"},
        {"k/e*y=1", "token=k/e%2Ay%3D1&text=", "token=******&text="},
        {"k/e*y=1", "token=k/e%2ay%3d1&text=", "token=******&text="},
        {"k/e*y=1", "token=k%2Fe%2Ay%3D1&text=", "token=******&text="},
        {"k/e*y=1", "token=k%2fe%2ay%3d1&text=", "token=******&text="},
        // The OpenAPI's string to sign, quoted back when a signature does not match.
        {"demo-access-key-id", "GET&%2F&AccessKeyId%3Ddemo-access-key-id%26Action%3DCreateToken",
         "GET&%2F&AccessKeyId%3D******%26Action%3DCreateToken"},
        {"demo-access-key-id", "AccessKeyIdxdemo-access-key-id", "AccessKeyIdxdemo-access-key-id"},
    };
    for (const auto& [secret, text, shown] : cases) {
        synthesis::SecretMask mask;
        mask.add(secret);
        EXPECT_EQ(mask.apply(text), shown) << secret << " in " << text;
    }
}

TEST(SecretMask, EverySecretAddedGetsTheSameMask)
{
    synthesis::SecretMask mask;
    EXPECT_EQ(mask.apply("first-token second-token"), "first-token second-token");
    mask.add("");
    mask.add("first-token");
    mask.add("second-token");
    mask.add("first-token");
    EXPECT_EQ(mask.apply("first-token second-token"), "****** ******");
}

// A secret that holds a shorter one is masked whole, leaving nothing of itself around the mask.
TEST(SecretMask, TheLongerOfTwoSecretsIsMaskedWhole)
{
    synthesis::SecretMask mask;
    mask.add("abc");
    mask.add("abc.def");
    EXPECT_EQ(mask.apply("abc.def abc"), "****** ******");
}

}  // namespace
