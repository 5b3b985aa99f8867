// Time-zone control for tests whose results depend on local time.
#pragma once

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace vt::test {

// Central European time as a rule (UTC+1, summer time UTC+2 from the last Sunday of
// March, 02:00, to the last Sunday of October, 03:00), so no zone files are needed.
inline constexpr const char* kCentralEuropeanZone = "CET-1CEST,M3.5.0,M10.5.0/3";

// Sets the process's time zone for the object's lifetime and restores the previous one.
class ScopedZone {
public:
    explicit ScopedZone(const char* zone) {
        if (const char* old = std::getenv("TZ")) saved_ = old;
        setenv("TZ", zone, 1);
        tzset();
    }
    ~ScopedZone() {
        if (saved_)
            setenv("TZ", saved_->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    ScopedZone(const ScopedZone&) = delete;
    ScopedZone& operator=(const ScopedZone&) = delete;

private:
    std::optional<std::string> saved_;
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
