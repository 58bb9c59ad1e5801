#pragma once

// Whether a link looks single-use: an address that a request may use up or
// act on (a password reset, an e-mail confirmation, a sign-in link, a
// presigned download), so that fetching its page for a preview, before the
// user opens it, could spend it. The link preview does not fetch such a
// link on its own (core/linkmeta/link_previews.h).
//
// A link looks single-use when, after parsing:
// - it carries credentials (user:password@);
// - a query parameter with a non-empty value has a name that carries a
//   secret: compared without case and without "-", "_" and ".", the name
//   is one of code, key, sig, sid, auth, otp, nonce, ticket, session,
//   secret, password, pwd, passcode, hmac, or ends in token, signature,
//   secret, sessionid, apikey, accesskey, authkey or one of the compound
//   codes (authcode, verificationcode, confirmationcode, activationcode,
//   resetcode, invitecode, logincode); "X-Amz-Signature", "access_token",
//   "csrf-token" are such names;
// - a path segment names a sign-in, reset, confirmation or invitation
//   step: its first one, two or three words (split at "-" and "_", the
//   segment's extension dropped, no case) joined are one of login, signin,
//   logon, signon, reset, resetpassword, passwordreset, verify,
//   verifyemail, emailverification, verification, confirm, confirmemail,
//   confirmation, activate, activation, activateaccount, unsubscribe,
//   magiclink, invite, invitation, acceptinvite, auth, oauth, oauth2, sso
//   or passwordless ("/sign-in", "/reset-password/",
//   "/magic-link", "/login.php"; not "/authors", "/confirmed-cases");
// - a query value or a path segment holds a long random value: a run of
//   at least 20 ASCII letters and digits that mixes both and switches
//   between letters and digits at least 4 times, or a run of at least 32
//   that holds both at all. A run of hexadecimal digits only in the path
//   does not count: that is how commit hashes and content digests name
//   what a page shows (a GitHub file at a commit is an ordinary page).
//   The values of parameters that only track where a click came from or
//   what a page shows (utm_*, fbclid, gclid, dclid, msclkid, igshid, mc_eid,
//   si, ref, q, query, search, v, list, t, page, p, lang, hl) do not count
//   either: a YouTube "?v=…&list=…" or a search "?q=…" is not spent by a
//   visit.
// Ordinary article paths, slugs, dates, short ids and pagination do not
// look single-use. The fragment is never sent and is not looked at. A
// text that does not parse as a URL does not look single-use (it is not
// fetched anyway).
//
// Pure; safe on any thread.

#include <string_view>

namespace vemra::url {

bool looks_single_use(std::string_view link);

}  // namespace vemra::url
