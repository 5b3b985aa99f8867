// The user-defaults store: any file is read or set aside, never breaks the program, and
// what the store writes back stays in proportion to what it holds and reads again as it
// was; the price table on top of it reads and writes without breaking.
#include <cstddef>
#include <cstdint>
#include <fstream>

#include "FuzzSupport.hpp"
#include "VellumtideCore/CostEstimator.hpp"
#include "VellumtideCore/UserDefaults.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    namespace fs = std::filesystem;
    using vt::fuzz::fail;
    const fs::path folder = vt::fuzz::scratchFolder() / "defaults";
    fs::remove_all(folder);
    fs::create_directories(folder);
    const fs::path file = folder / "defaults.json";
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(data), std::streamsize(size));

    vt::UserDefaults store(file);
    const vt::CostEstimator::PriceTable prices = vt::CostEstimator::prices(store);
    (void)vt::CostEstimator::priceFor("gpt-5.1-codex", store);
    (void)store.stringArray(std::string(vt::CostEstimator::kDefaultKeysKey));
    if (!store.set("fuzz.marker", nlohmann::json::array({1, "two"}))) fail("a plain value was refused");
    vt::CostEstimator::setPrices(prices, store);

    // Indenting each level of a store that nests 32 deep at most: a bounded factor.
    const uint64_t written = fs::file_size(file);
    if (written > 70 * (size + 2048)) fail("the saved store grew to " + std::to_string(written) + " bytes");
    vt::UserDefaults reopened(file);
    if (reopened.setAside()) fail("the store's own file was set aside");
    if (reopened.value("fuzz.marker") != store.value("fuzz.marker") ||
        reopened.value(std::string(vt::CostEstimator::kPricesKey)) != store.value(std::string(vt::CostEstimator::kPricesKey)))
        fail("the store's own file reads back otherwise");
    return 0;
}
