// PortSource test double: answers with whatever the test set, or fails.
#pragma once

#include "ports/portsource.h"

namespace qvd {

class FakePortSource final : public PortSource {
public:
    std::optional<PortListing> list() override {
        ++calls;
        return listing;
    }
    void set(const QStringList &names, const QStringList &devices) {
        listing = PortListing{names, devices};
    }
    void fail() { listing.reset(); }

    std::optional<PortListing> listing = PortListing{};
    int calls = 0;
};

} // namespace qvd
