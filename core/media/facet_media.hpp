// Thumbnails, video leases and the media cache.
//
// The long-lived service is created empty at start. Until the media work it coordinates is
// built, no request or lease ever exists, so fencing and draining an owner have nothing to do.
#pragma once

#include <string>

#include "media/facet_foundation.hpp"

namespace facet_media {

class FacetMediaState : public facet_foundation::MediaOwnerFence {
 public:
  FacetMediaState() = default;
  FacetMediaState(const FacetMediaState&) = delete;
  FacetMediaState& operator=(const FacetMediaState&) = delete;

  void fence_owner(const std::string& /*owner*/) override {}
  void revoke_owner_and_wait(const std::string& /*owner*/) override {}
};

}  // namespace facet_media
