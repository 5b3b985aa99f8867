// Time-zone control for tests whose results depend on local time.
#pragma once

#include <ctime>
#include <optional>

#include <gtest/gtest.h>

#include "core/ScopedVariable.hpp"

namespace vt::test {

// Central European time as a rule (UTC+1, summer time UTC+2 from the last Sunday of
// March, 02:00, to the last Sunday of October, 03:00), so no zone files are needed.
inline constexpr const char* kCentralEuropeanZone = "CET-1CEST,M3.5.0,M10.5.0/3";

// Sets the process's time zone for the object's lifetime and restores the previous one.
class ScopedZone {
public:
    explicit ScopedZone(const char* zone) : variable_(std::in_place, "TZ", zone) { tzset(); }
    ~ScopedZone() {
        variable_.reset();  // the old zone is back before tzset reads it
        tzset();
    }
    ScopedZone(const ScopedZone&) = delete;
    ScopedZone& operator=(const ScopedZone&) = delete;

private:
    std::optional<ScopedVariable> variable_;
};

// Runs a whole test program in one zone. Local day keys keep the zone of their first use,
// so a program that checks them sets its zone before any test runs:
//   [[maybe_unused]] auto* const kZone = testing::AddGlobalTestEnvironment(new ProgramZone(...));
class ProgramZone : public testing::Environment {
public:
    explicit ProgramZone(const char* zone) : zone_(zone) {}
    void SetUp() override { scoped_.emplace(zone_); }
    void TearDown() override { scoped_.reset(); }

private:
    const char* zone_;
    std::optional<ScopedZone> scoped_;
};

}  // namespace vt::test
