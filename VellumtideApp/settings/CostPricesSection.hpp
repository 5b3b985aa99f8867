// The settings section that edits the model price table every cost estimate comes from:
// one row per model key with its three prices and a delete button, a field and button to
// add a key, and a button that puts the built-in table back. Changes take effect at once;
// there is nothing to save.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "VellumtideApp/design/DesignSystem.hpp"
#include "VellumtideApp/settings/CostPricesSectionModel.hpp"

class QLineEdit;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace vt {

// One model key: its key, the input, cached-input and output prices, and a delete button.
class ModelPriceRow : public QWidget {
    Q_OBJECT

public:
    using Field = CostPricesSectionModel::Field;

    explicit ModelPriceRow(const std::string& key, QWidget* parent = nullptr);

    const std::string& key() const { return key_; }
    QLineEdit* field(Field which) const;
    // The row's controls in Tab order: the three fields, then the delete button.
    std::vector<QWidget*> tabStops() const;
    // Shows the key's price as the table now holds it.
    void setPrice(const CostEstimator::ModelPrice& price);

signals:
    // The user finished editing one field; `text` is what the field holds.
    void edited(Field field, const QString& text);
    void removeRequested();

protected:
    void changeEvent(QEvent* event) override;

private:
    QWidget* priceField(const QString& label, Field which);
    void paintTrash();

    std::string key_;
    QLineEdit* fields_[3] = {};
    QToolButton* trash_;
};

class CostPricesSection : public FormSection {
    Q_OBJECT

public:
    // `pricesChanged` runs after every write to the table.
    CostPricesSection(UserDefaults& store, std::function<void()> pricesChanged = {}, QWidget* parent = nullptr);

    CostPricesSectionModel& model() { return model_; }
    // The rows shown, in their order.
    std::vector<ModelPriceRow*> rows() const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void showRows();
    void showRefusal();
    static void scrollIntoView(QWidget* widget);
    QWidget* stopBefore() const;
    void orderTabStops();

    CostPricesSectionModel model_;
    QWidget* rowsBox_;
    QVBoxLayout* rowsLayout_;
    std::map<std::string, ModelPriceRow*> rowsByKey_;
    TextLabel* refusal_;  // why the last entry was not taken, under its row
    QLineEdit* newKey_;
    QPushButton* add_;
    QPushButton* reset_;
};

}  // namespace vt
