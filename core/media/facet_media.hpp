// Thumbnails, video leases and the media cache.
//
// The long-lived service is created empty at start; the commands that open a vault's store fill
// it and replace it when the UI switches vaults.
#pragma once

namespace facet_media {

class FacetMediaState {
 public:
  FacetMediaState() = default;
  FacetMediaState(const FacetMediaState&) = delete;
  FacetMediaState& operator=(const FacetMediaState&) = delete;
};

}  // namespace facet_media
