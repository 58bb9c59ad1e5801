// The single-use classifier: links that a preview fetch could spend, and
// ordinary links that must still get their preview.

#include <gtest/gtest.h>

#include "core/url/single_use.h"

namespace vemra::url {
namespace {

struct SingleUseCase {
  const char* link;
  bool single_use;
  const char* why;
};

TEST(SingleUse, TellsSpendableLinksFromOrdinaryOnes) {
  const SingleUseCase cases[] = {
      // Parameters that carry a secret.
      {"https://example.com/reset?token=abc123", true, "token"},
      {"https://app.example.com/callback?code=4/0AX4XfWh&state=xyz", true, "OAuth code"},
      {"https://example.com/files/report.pdf?X-Amz-Signature=3b1f&X-Amz-Expires=300", true, "presigned"},
      {"https://files.example.net/a.zip?sig=Zm9v&se=2026-01-01", true, "SAS signature"},
      {"https://example.com/api?access_token=abc", true, "access_token"},
      {"https://example.com/form?csrf-token=1", true, "a name ending in token"},
      {"https://example.com/confirm-mail?Key=77", true, "key, any case"},
      {"https://example.com/dl?session=42", true, "session"},
      {"https://example.com/dl?SessionId=42", true, "session id"},
      {"https://example.com/x?otp=123456", true, "one-time password"},
      {"https://example.com/x?nonce=9", true, "nonce"},
      {"https://example.com/x?ticket=ST-1", true, "ticket"},
      {"https://example.com/x?auth=1", true, "auth"},
      {"https://example.com/x?verification_code=55", true, "compound code"},
      {"https://user:secret@example.com/", true, "credentials"},
      // Steps of signing in, resetting, confirming, inviting.
      {"https://example.com/login", true, "login"},
      {"https://example.com/sign-in?next=/home", true, "sign-in"},
      {"https://example.com/users/password/reset-password/", true, "reset-password"},
      {"https://example.com/account/verify/42", true, "verify"},
      {"https://example.com/email/confirm", true, "confirm"},
      {"https://example.com/activate-account", true, "activate"},
      {"https://news.example.com/unsubscribe?list=daily", true, "unsubscribe"},
      {"https://example.com/magic-link/abc", true, "magic link"},
      {"https://example.com/teams/invite/7", true, "invite"},
      {"https://example.com/login.php", true, "an extension does not hide it"},
      {"https://example.com/oauth2/authorize", true, "oauth2"},
      // Long random values.
      {"https://example.com/s/k3J9x2Lm8Qp4Zr7Tn5Wb", true, "random path segment"},
      {"https://example.com/d?id=a8f5f167f44f4964e6c998dee827110c", true, "hex value in a parameter"},
      {"https://example.com/share/eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0NTY3ODkwIn0", true, "JWT-like"},
      {"https://docs.example.com/document/d/1BxiMVs0XRA5nFMdKvBdBZjgmUUqptlbs74OgvE2upms/edit", true,
       "a long id cannot be told from a secret"},

      // Ordinary pages.
      {"https://www.bbc.co.uk/news/world-europe-68123456", false, "news article"},
      {"https://www.nytimes.com/2024/05/12/business/economy-grows-3-percent.html", false, "dated article"},
      {"https://github.com/torvalds/linux/blob/3f2a9c4e1b7d8a6f5e4c3b2a1908172635445362/kernel/fork.c", false,
       "a file at a commit: the hash names content"},
      {"https://github.com/owner/repo/commit/3f2a9c4e1b7d8a6f5e4c3b2a1908172635445362", false, "a commit"},
      {"https://www.google.com/search?q=reset+password+token", false, "a search for the words"},
      {"https://www.youtube.com/watch?v=dQw4w9WgXcQ&t=42s", false, "a video"},
      {"https://www.youtube.com/watch?v=x&list=PLx0sYbCqOb8TBPRdmBHs5Iftvv9TPboYG", false, "a playlist"},
      {"https://example.com/blog?page=3", false, "pagination"},
      {"https://shop.example.com/products/12345?ref=home", false, "a short id"},
      {"https://example.com/authors/jane-doe", false, "authors is not auth"},
      {"https://example.com/2020/confirmed-cases-rise", false, "confirmed is not confirm"},
      {"https://example.com/how-to-cook-pasta-in-2024", false, "a slug with digits"},
      {"https://example.com/post?utm_source=newsletter&utm_campaign=a8f5f167f44f4964e6c998dee827110c", false,
       "campaign tracking"},
      {"https://example.com/?fbclid=IwAR2F4d9k3J9x2Lm8Qp4Zr7Tn5WbXyZ0123456789", false, "a click id"},
      {"https://example.com/iphone15-pro-max-review", false, "a product slug"},
      {"https://example.com/token-economics-explained", false, "a token in the path is found by its value"},
      {"https://example.com/page#access_token=abc", false, "the fragment is never sent"},
      {"https://example.com/x?token=", false, "an empty value carries nothing"},
      {"not a url", false, "not fetched anyway"},
  };
  for (const SingleUseCase& c : cases) {
    EXPECT_EQ(looks_single_use(c.link), c.single_use) << c.link << " (" << c.why << ")";
  }
}

}  // namespace
}  // namespace vemra::url
