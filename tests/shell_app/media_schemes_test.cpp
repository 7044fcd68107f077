// The shell's media schemes hand every request to the media library and pass its answer on
// unchanged; without a media state they answer 503 instead of failing.
#include "shell/content/media_schemes.hpp"

#include <gtest/gtest.h>

#include "media/facet_media.hpp"

namespace {

// The state is fresh and no lease is made in it, so an accepted method ends in 404 for an unknown
// lease, while a refused method gives 405. HEAD is accepted like GET on `facet-media`.
TEST(MediaSchemes, RouteToTheMediaLibrary) {
  auto state = std::make_shared<facet_media::FacetMediaState>();
  struct Case {
    const char* scheme;
    shell::SchemeRequest request;
    bool with_state;
    int status;
  };
  const Case cases[] = {
      {"facet-thumbnail", {"GET", "facet-thumbnail://lease/abcdefghijklmnopq", {}, "main"}, true, 404},
      {"facet-thumbnail", {"POST", "facet-thumbnail://lease/abcdefghijklmnopq", {}, "main"}, true, 405},
      {"facet-media", {"HEAD", "facet-media://localhost/lease/abcdefghijklmnopq", {}, "main"}, true, 404},
      {"facet-media", {"PUT", "facet-media://localhost/lease/abcdefghijklmnopq", {}, "main"}, true, 405},
      {"facet-thumbnail", {"GET", "facet-thumbnail://lease/abcdefghijklmnopq", {}, "main"}, false, 503},
      {"facet-media", {"GET", "facet-media://localhost/lease/abcdefghijklmnopq", {}, "main"}, false, 503},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.scheme) + " " + c.request.method + (c.with_state ? "" : " without state"));
    // The scheme is found by name; the ASSERT guards the call through the pointer below.
    const shell::MediaScheme* scheme = shell::find_media_scheme(c.scheme);
    ASSERT_NE(scheme, nullptr);
    const shell::SchemeResponse answer = scheme->respond(c.with_state ? state : nullptr, c.request);
    EXPECT_EQ(answer.status, c.status);
    EXPECT_TRUE(answer.body.empty());
    // These are all error answers, and each must still forbid caching.
    const std::string* cache = shell::find_header(answer.headers, "Cache-Control");
    ASSERT_NE(cache, nullptr);
    EXPECT_EQ(*cache, "no-store");
  }
  // A name that is not a media scheme gives null rather than a fallback handler.
  EXPECT_EQ(shell::find_media_scheme("file"), nullptr);
}

}  // namespace
