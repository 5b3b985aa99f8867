// The model price editor over a price table in a temporary settings file: every action
// is read back from the table the costs use, and the rows always follow it in key order.
#include "VellumtideApp/settings/CostPricesSection.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>

#include <QApplication>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QTest>

#include "VellumtideCore/UserDefaults.hpp"
#include "app/WindowTestEnvironment.hpp"
#include "core/TempFolder.hpp"

using namespace vt;
using Field = CostPricesSectionModel::Field;
using CostEstimator::ModelPrice;

namespace {

// gtest takes ownership of the environment once it is registered; binding the returned pointer to
// a namespace-scope constant makes the registration run during static initialisation, before any
// test in this binary starts.
const auto* const environment = ::testing::AddGlobalTestEnvironment(new test::WindowTestEnvironment);

// Only spaces and tabs are trimmed from both ends and the rest is lower-cased, accented letters
// included, so input made only of spaces and tabs gives an empty key while a trailing newline
// survives into the key.
TEST(PriceRules, KeyOfTheAddField) {
    const struct {
        const char* typed;
        const char* key;
    } cases[] = {
        {"  GPT-6\t", "gpt-6"}, {"\t \t", ""},          {"", ""},
        {"Claude Opus", "claude opus"}, {"\u00c9T\u00c9", "\u00e9t\u00e9"}, {"x\n", "x\n"},  // only spaces and tabs are cut
    };
    // The typed text is streamed after each failure so the failing case can be identified among
    // the others.
    for (const auto& c : cases) EXPECT_EQ(CostPricesRules::keyOf(QString::fromUtf8(c.typed)), c.key) << c.typed;
}

// A price is a plain number from 0 to the highest price; anything else is refused with
// its reason.
TEST(PriceRules, ReadsPricesWithinTheirBounds) {
    // The cases cover trimming, "-0" read as zero, exponent notation, a group separator read under
    // the default English locale ("1,000" becomes 1000), the bound itself (10000 taken, 10000.5
    // refused), overflow and non-finite words.
    const struct {
        const char* typed;
        std::optional<double> price;
    } cases[] = {
        {"0", 0.0},         {" 1.25 ", 1.25},   {"-0", 0.0},        {"0.000001", 1e-6}, {"1e-6", 1e-6},
        {"10000", 10000.0}, {"1,000", 1000.0},  {"-1", std::nullopt}, {"-0.01", std::nullopt},
        {"10000.5", std::nullopt}, {"1e308", std::nullopt}, {"1e400", std::nullopt}, {"inf", std::nullopt},
        {"nan", std::nullopt}, {"abc", std::nullopt}, {"", std::nullopt}, {" ", std::nullopt}, {"$5", std::nullopt},
    };
    for (const auto& c : cases) {
        const CostPricesRules::PriceEntry entry = CostPricesRules::readPrice(QString::fromLatin1(c.typed));
        EXPECT_EQ(entry.price, c.price) << c.typed;
        // Exactly one of price and refusal is filled: the refusal is empty exactly when a price
        // was read.
        EXPECT_EQ(entry.refusal.isEmpty(), c.price.has_value()) << c.typed;
        if (entry.price) {
            // "-0" must come back as +0, so a negative zero is never stored and later shown as
            // "-0".
            EXPECT_FALSE(std::signbit(*entry.price)) << c.typed;
        }
    }
    // Each refusal quotes the typed text in curly quotes and names the bound it broke, or says it
    // is no number.
    EXPECT_EQ(CostPricesRules::readPrice("-1").refusal, "\u201c-1\u201d is below 0; a price can't be negative.");
    EXPECT_EQ(CostPricesRules::readPrice("1e308").refusal,
              "\u201c1e308\u201d is above the highest price, 10000 per 1M tokens.");
    EXPECT_EQ(CostPricesRules::readPrice("x").refusal, "\u201cx\u201d isn't a number.");
}

// priceText gives the shortest text that reads back to the same double, with no exponent (1e-6
// shows as 0.000001) and no group separator (1234.5 stays 1234.5), so 0.1 + 0.2 needs all 17
// digits.
TEST(PriceRules, ShowsPlainDecimalsInTheUsersFormat) {
    const struct {
        double price;
        const char* english;
        const char* german;
    } cases[] = {
        {0, "0", "0"},           {1.25, "1.25", "1,25"},           {1e-6, "0.000001", "0,000001"},
        {1234.5, "1234.5", "1234,5"}, {10000, "10000", "10000"}, {0.1 + 0.2, "0.30000000000000004", "0,30000000000000004"},
    };
    for (const auto& c : cases) EXPECT_EQ(CostPricesRules::priceText(c.price), c.english) << c.price;
    // Only the decimal separator changes under German; the English default is restored afterwards
    // because the other tests expect dots.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    for (const auto& c : cases) EXPECT_EQ(CostPricesRules::priceText(c.price), c.german) << c.price;
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
}

class PriceEditor : public ::testing::Test {
protected:
    void SetUp() override {
        // The section is built in place only once the store exists, and it is the last member so
        // it is destroyed before the store it writes to; the callback counts every write to the
        // store.
        section.emplace(store, [this] { ++writes; });
        section->show();  // appearing loads the rows
    }
    // A test that changes the locale leaves the one of the others behind it.
    void TearDown() override { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }

    // Linear search of the shown rows by key; nullptr when no row has it, which the tests use to
    // check that a row is gone.
    ModelPriceRow* row(const std::string& key) {
        for (ModelPriceRow* shown : section->rows())
            if (shown->key() == key) return shown;
        return nullptr;
    }
    template <typename T>
    T* child(const char* name) {
        // Looks a widget up by object name; a null result means the section has no child of that
        // type and name.
        return section->findChild<T*>(QString::fromLatin1(name));
    }
    // Types into a field and presses Return, as a user finishes an edit.
    void type(ModelPriceRow* into, Field field, const QString& text) {
        QLineEdit* edit = into->field(field);
        // The field is cleared first so the typed text replaces the shown price instead of being
        // appended to it.
        edit->clear();
        QTest::keyClicks(edit, text);
        QTest::keyClick(edit, Qt::Key_Return);
    }
    void add(const QString& text) {
        // Same as type, but the edit is finished with a click on the Add button rather than
        // Return.
        auto* field = child<QLineEdit>("newModelField");
        field->clear();
        QTest::keyClicks(field, text);
        child<QPushButton>("addModelButton")->click();
    }
    QStringList shownTexts(ModelPriceRow* shown) {
        // Always input, cached input, output, the order the expected lists in these tests use.
        return {shown->field(Field::input)->text(), shown->field(Field::cachedInput)->text(),
                shown->field(Field::output)->text()};
    }
    // The rows show exactly the table the costs read, in key order, each with its price.
    void expectRowsFollowTheTable() {
        // The table is read from the store rather than from the section, so the rows are checked
        // against what the costs use.
        const CostEstimator::PriceTable table = CostEstimator::prices(store);
        std::vector<std::string> keys;
        for (ModelPriceRow* shown : section->rows()) keys.push_back(shown->key());
        std::vector<std::string> expected;
        // The table's own iteration order gives the expected keys, so equality also demands that
        // the rows are sorted by key.
        for (const auto& [key, price] : table) expected.push_back(key);
        EXPECT_EQ(keys, expected);
        for (ModelPriceRow* shown : section->rows()) {
            const ModelPrice& price = table.at(shown->key());
            // The expected texts come from the current default locale with the shortest form, so
            // the check also holds after a test switches to German.
            EXPECT_EQ(shownTexts(shown), (QStringList{QLocale().toString(price.input, 'g', QLocale::FloatingPointShortest),
                                                      QLocale().toString(price.cachedInput, 'g', QLocale::FloatingPointShortest),
                                                      QLocale().toString(price.output, 'g', QLocale::FloatingPointShortest)}))
                << shown->key();
        }
    }

    test::TempFolder folder;
    UserDefaults store{folder / "defaults.json"};
    // How many times the section wrote to the store since SetUp.
    int writes = 0;
    std::optional<CostPricesSection> section;
};

TEST_F(PriceEditor, ShowsTheBuiltInTableInKeyOrder) {
    // Nothing is stored yet, so there is one row for each built-in entry.
    EXPECT_EQ(section->rows().size(), CostEstimator::defaults().size());
    expectRowsFollowTheTable();
    ModelPriceRow* gpt5 = row("gpt-5");
    ASSERT_NE(gpt5, nullptr);
    EXPECT_EQ(shownTexts(gpt5), (QStringList{"1.25", "0.125", "10"}));
    EXPECT_EQ(gpt5->field(Field::cachedInput)->placeholderText(), "cached");
    EXPECT_EQ(gpt5->field(Field::output)->toolTip(), QStringLiteral("out \u2014 USD per 1M tokens"));
    // The built-in table is shown without being copied into the store, so the prices key stays
    // absent.
    EXPECT_EQ(writes, 0) << "showing writes nothing";
    EXPECT_FALSE(store.value(CostEstimator::kPricesKey));
}

// Keys with a built-in entry take that entry's prices; any other key gets 1.0, 0.1 and 5.0; "aaa"
// checks that a new row is sorted into place.
TEST_F(PriceEditor, AddTakesTheTrimmedLowerCasedKeyAndItsBuiltInPrice) {
    const struct {
        const char* typed;
        const char* key;
        ModelPrice price;
    } cases[] = {
        {"  GPT-6 ", "gpt-6", CostEstimator::defaults().at("gpt-6")},
        {"Claude-Opus-4", "claude-opus-4", CostEstimator::defaults().at("claude-opus-4")},
        {" my-local-model ", "my-local-model", {1.0, 0.1, 5.0}},
        {"aaa", "aaa", {1.0, 0.1, 5.0}},  // sorts first
    };
    for (const auto& c : cases) {
        add(QString::fromUtf8(c.typed));
        EXPECT_EQ(CostEstimator::prices(store).at(c.key), c.price) << c.typed;
        EXPECT_EQ(child<QLineEdit>("newModelField")->text(), "") << "the field empties";
        expectRowsFollowTheTable();
    }
    EXPECT_EQ(section->rows().front()->key(), "aaa");
    // Costs read the new key at once.
    EXPECT_DOUBLE_EQ(CostEstimator::cost(1'000'000, 0, 0, "my-local-model-v2", store), 1.0);
}

TEST_F(PriceEditor, AddReplacesACustomisedPriceAndTheRowShowsIt) {
    // Output of gpt-6 is customised to 99 first so the add has something to put back.
    type(row("gpt-6"), Field::output, "99");
    ASSERT_EQ(CostEstimator::prices(store).at("gpt-6").output, 99);
    ModelPriceRow* shown = row("gpt-6");
    add("gpt-6");
    EXPECT_EQ(CostEstimator::prices(store).at("gpt-6"), CostEstimator::defaults().at("gpt-6"));
    EXPECT_EQ(row("gpt-6"), shown) << "the row keeps its identity";
    EXPECT_EQ(shown->field(Field::output)->text(), "10");

    // A key without a built-in entry: its edited input of 7 goes back to the fallback 1.0 when the
    // same key is added again with other case and a trailing space.
    add("house-model");
    type(row("house-model"), Field::input, "7");
    add("HOUSE-MODEL ");
    EXPECT_EQ(CostEstimator::prices(store).at("house-model"), (ModelPrice{1.0, 0.1, 5.0}));
    EXPECT_EQ(row("house-model")->field(Field::input)->text(), "1");
}

TEST_F(PriceEditor, AddIsOfferedOnlyForTextBeyondSpacesAndTabs) {
    auto* field = child<QLineEdit>("newModelField");
    auto* button = child<QPushButton>("addModelButton");
    // The button starts disabled with an empty field and stays so while the field holds only
    // spaces.
    EXPECT_FALSE(button->isEnabled());
    QTest::keyClicks(field, "   ");
    EXPECT_FALSE(button->isEnabled());
    // Calling the model's add directly with a blank key changes nothing either: no write, and the
    // text is left in place.
    section->model().addModel();
    EXPECT_EQ(field->text(), QStringLiteral("   ")) << "the text stays";
    EXPECT_EQ(writes, 0);
    QTest::keyClicks(field, "x");
    EXPECT_TRUE(button->isEnabled());
    // Return in the field adds nothing.
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(writes, 0);
    // The spaces typed earlier are still there, since "x" was appended to them.
    EXPECT_EQ(field->text(), QStringLiteral("   x"));
}

// Space on "Add" must not leave the focus on "Reset to built-in defaults", where the
// next Space would put back every price.
TEST_F(PriceEditor, AfterAddTheFocusIsBackInTheKeyField) {
    auto* field = child<QLineEdit>("newModelField");
    auto* button = child<QPushButton>("addModelButton");
    // Focus only sticks in an active window, so the section is activated before any hasFocus
    // check.
    section->activateWindow();
    QApplication::setActiveWindow(&*section);
    field->setFocus();
    QTest::keyClicks(field, "house-model");
    button->setFocus();
    // Space on a focused push button clicks it, just as a keyboard user would.
    QTest::keyClick(button, Qt::Key_Space);
    EXPECT_TRUE(row("house-model"));
    EXPECT_TRUE(field->hasFocus());
    EXPECT_FALSE(child<QPushButton>("resetPricesButton")->hasFocus());
}

TEST_F(PriceEditor, DeletedBuiltInKeyStaysDeleted) {
    // Each row has its own remove button, so it is searched under the row rather than the section.
    row("o3")->findChild<QAbstractButton*>(QStringLiteral("removeModelButton"))->click();
    EXPECT_FALSE(CostEstimator::prices(store).count("o3"));
    EXPECT_EQ(row("o3"), nullptr);
    expectRowsFollowTheTable();
    section->hide();
    section->show();  // the next appearance reads the table again
    EXPECT_EQ(row("o3"), nullptr);
    // With o3 gone from the table, a million o3 input tokens cost nothing; the built-in price is
    // not used as a fallback.
    EXPECT_EQ(CostEstimator::cost(1'000'000, 0, 0, "o3", store), 0.0);
}

TEST_F(PriceEditor, ResetPutsBackTheBuiltInTable) {
    // One edit, one add and one removal, so the reset has each kind of change to undo.
    type(row("gpt-5"), Field::input, "3");
    add("mine");
    row("o3")->findChild<QAbstractButton*>(QStringLiteral("removeModelButton"))->click();
    child<QPushButton>("resetPricesButton")->click();
    // The whole table equals the built-in one: the added key is gone and the removed one is back.
    EXPECT_EQ(CostEstimator::prices(store), CostEstimator::defaults());
    EXPECT_EQ(row("mine"), nullptr);
    EXPECT_NE(row("o3"), nullptr);
    EXPECT_EQ(row("gpt-5")->field(Field::input)->text(), "1.25");
    expectRowsFollowTheTable();
}

TEST_F(PriceEditor, OneEditedFieldWritesItsRowsThreePrices) {
    const CostEstimator::PriceTable before = CostEstimator::prices(store);
    type(row("gpt-5"), Field::cachedInput, "0.5");
    // One accepted edit makes exactly one write to the store.
    EXPECT_EQ(writes, 1);
    // The whole table is stored, the edited row with all three of its prices.
    const auto stored = store.value(CostEstimator::kPricesKey);
    ASSERT_TRUE(stored);
    // The stored value is a JSON string holding the serialised table, so it is parsed a second
    // time.
    const nlohmann::json saved = nlohmann::json::parse(stored->get<std::string>());
    EXPECT_EQ(saved.at("gpt-5"), (nlohmann::json{{"input", 1.25}, {"cachedInput", 0.5}, {"output", 10.0}}));
    CostEstimator::PriceTable after = CostEstimator::prices(store);
    EXPECT_EQ(after.at("gpt-5"), (ModelPrice{1.25, 0.5, 10}));
    // The edited entry is put back, so comparing whole tables shows that no other row moved.
    after["gpt-5"] = before.at("gpt-5");
    EXPECT_EQ(after, before) << "every other row unchanged";
    expectRowsFollowTheTable();
    // The same value again writes nothing.
    type(row("gpt-5"), Field::cachedInput, "0.50");
    EXPECT_EQ(writes, 1);
    EXPECT_EQ(row("gpt-5")->field(Field::cachedInput)->text(), "0.5");
}

TEST_F(PriceEditor, ARefusedEntryWritesNothingSaysWhyAndShowsThePriceAgain) {
    auto* refusal = child<TextLabel>("priceRefusal");
    ASSERT_TRUE(refusal);
    // The refusal label starts hidden.
    EXPECT_FALSE(refusal->isVisibleTo(&*section));
    // Each entry is refused: the field goes back to the stored 1.25, and the label shows the
    // latest refusal.
    for (const char* typed : {"abc", "", "1.2.3", "inf", "nan", "-1", "1e308"}) {
        type(row("gpt-5"), Field::input, QString::fromLatin1(typed));
        EXPECT_EQ(row("gpt-5")->field(Field::input)->text(), "1.25") << typed;
        EXPECT_TRUE(refusal->isVisibleTo(&*section)) << typed;
    }
    // The message is made of the row's key, the field's short name, the refusal from readPrice and
    // the price that was kept.
    EXPECT_EQ(refusal->plainText(), "gpt-5, in: \u201c1e308\u201d is above the highest price, 10000 per 1M tokens. "
                                    "It stays 1.25.");
    EXPECT_EQ(writes, 0);
    EXPECT_FALSE(store.value(CostEstimator::kPricesKey));

    // The next entry that is taken answers it.
    type(row("gpt-5"), Field::output, "12");
    // An accepted entry in another field hides the label again.
    EXPECT_FALSE(refusal->isVisibleTo(&*section));
    EXPECT_EQ(CostEstimator::prices(store).at("gpt-5").output, 12);
}

TEST_F(PriceEditor, NumbersReadAndShowInTheUsersFormat) {
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    // Hiding and showing again reloads the rows, now formatted in German.
    section->hide();
    section->show();
    EXPECT_EQ(row("gpt-5")->field(Field::input)->text(), "1,25");
    type(row("gpt-5"), Field::input, "2,5");
    // Under German, "2,5" reads as two and a half.
    EXPECT_EQ(CostEstimator::prices(store).at("gpt-5").input, 2.5);
    EXPECT_EQ(row("gpt-5")->field(Field::input)->text(), "2,5");
}

}  // namespace
