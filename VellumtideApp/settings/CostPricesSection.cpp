#include "VellumtideApp/settings/CostPricesSection.hpp"

#include <QCoreApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "VellumtideApp/design/Contrast.hpp"
#include "VellumtideApp/design/Symbols.hpp"

namespace vt {

using DesignSystem::Named;
using DesignSystem::TextStyle;

namespace {

constexpr int kKeyWidth = 130;
constexpr int kFieldWidth = 58;
constexpr int kTrashSize = 12;

const QString kFooter = QStringLiteral(
    "Estimates show what the same tokens would cost at API list prices. Under a subscription (ChatGPT Plus/Pro, "
    "Claude Pro/Max) usage is included at no marginal cost \u2014 so treat these as a comparison, not a bill. A model "
    "matches the longest key contained in its name; unknown models show no cost.");

QFont keyFont() {
    QFont face(QStringLiteral("monospace"));
    face.setStyleHint(QFont::TypeWriter);
    face.setPixelSize(DesignSystem::font(TextStyle::caption).pixelSize());
    face.setWeight(QFont::Medium);
    return face;
}

const char* fieldName(ModelPriceRow::Field which) {
    switch (which) {
    case ModelPriceRow::Field::input: return "inputField";
    case ModelPriceRow::Field::cachedInput: return "cachedField";
    case ModelPriceRow::Field::output: return "outputField";
    }
    return "";
}

}  // namespace

// ---------------------------------------------------------------------------------------
// A row

ModelPriceRow::ModelPriceRow(const std::string& key, QWidget* parent) : QWidget(parent), key_(key) {
    setObjectName(QStringLiteral("priceRow"));
    auto* line = new QHBoxLayout(this);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(10);
    auto* name = new ElidedLabel(QString::fromStdString(key), this);
    name->setObjectName(QStringLiteral("modelKey"));
    name->setFont(keyFont());
    name->setFixedWidth(kKeyWidth);
    line->addWidget(name);
    line->addWidget(priceField(QStringLiteral("in"), Field::input));
    line->addWidget(priceField(QStringLiteral("cached"), Field::cachedInput));
    line->addWidget(priceField(QStringLiteral("out"), Field::output));
    line->addStretch(1);
    trash_ = new QToolButton(this);
    trash_->setObjectName(QStringLiteral("removeModelButton"));
    trash_->setAutoRaise(true);
    trash_->setToolTip(QStringLiteral("Remove this model's rates"));
    trash_->setAccessibleName(QStringLiteral("Remove this model's rates"));
    trash_->setIconSize(QSize(kTrashSize, kTrashSize));
    paintTrash();
    connect(trash_, &QToolButton::clicked, this, &ModelPriceRow::removeRequested);
    line->addWidget(trash_);
}

// "$" and a number field; the field's placeholder is its label.
QWidget* ModelPriceRow::priceField(const QString& label, Field which) {
    auto* box = new QWidget(this);
    auto* parts = new QHBoxLayout(box);
    parts->setContentsMargins(0, 0, 0, 0);
    parts->setSpacing(3);
    auto* dollar = new ElidedLabel(QStringLiteral("$"), box);
    dollar->setFont(DesignSystem::font(TextStyle::caption2));
    dollar->setColor(DesignSystem::secondary().legible());
    parts->addWidget(dollar);
    auto* field = new QLineEdit(box);
    field->setObjectName(QString::fromLatin1(fieldName(which)));
    field->setFont(DesignSystem::font(TextStyle::caption));
    field->setFixedWidth(kFieldWidth);
    field->setPlaceholderText(label);
    field->setToolTip(label + QStringLiteral(" \u2014 USD per 1M tokens"));
    connect(field, &QLineEdit::editingFinished, this, [this, field, which] { emit edited(which, field->text()); });
    parts->addWidget(field);
    fields_[static_cast<int>(which)] = field;
    return box;
}

QLineEdit* ModelPriceRow::field(Field which) const { return fields_[static_cast<int>(which)]; }

std::vector<QWidget*> ModelPriceRow::tabStops() const { return {fields_[0], fields_[1], fields_[2], trash_}; }

void ModelPriceRow::setPrice(const CostEstimator::ModelPrice& price) {
    const double values[] = {price.input, price.cachedInput, price.output};
    for (int i = 0; i < 3; ++i) {
        const QString text = CostPricesRules::priceText(values[i]);
        // Only a field that differs is set: setting a field moves its cursor.
        if (fields_[i]->text() != text) fields_[i]->setText(text);
    }
}

// The glyph is the button's only mark: its red stands out from the form's panel by 3:1
// as drawn, darkened or lightened towards the text where a scheme's panel is near the red
// itself. Its thin strokes show their colour only in part, hence the margin.
void ModelPriceRow::paintTrash() {
    constexpr double kGlyphContrast = 3.75;
    const QPalette& colours = palette();
    const QColor window = colours.color(QPalette::Window);
    const QColor panel = Contrast::over(colours.color(QPalette::AlternateBase), window);
    const QColor red = Contrast::atLeast(kGlyphContrast, DesignSystem::named(Named::red).resolve(colours),
                                         {panel, window}, colours.color(QPalette::WindowText));
    trash_->setIcon(Symbols::icon("trash", kTrashSize, red));
}

void ModelPriceRow::changeEvent(QEvent* event) {
    if (event->type() == QEvent::PaletteChange) paintTrash();
    QWidget::changeEvent(event);
}

// ---------------------------------------------------------------------------------------
// The section

CostPricesSection::CostPricesSection(UserDefaults& store, std::function<void()> pricesChanged, QWidget* parent)
    : FormSection(QStringLiteral("Cost Estimates"), "dollarsign.circle.fill",
                  {DesignSystem::named(Named::yellow), DesignSystem::named(Named::orange)}, parent),
      model_(store, std::move(pricesChanged)) {
    setObjectName(QStringLiteral("costPrices"));
    rowsBox_ = new QWidget(this);
    rowsLayout_ = new QVBoxLayout(rowsBox_);
    rowsLayout_->setContentsMargins(0, 0, 0, 0);
    rowsLayout_->setSpacing(4);
    addRow(rowsBox_);
    refusal_ = new TextLabel({}, TextStyle::caption, DesignSystem::named(Named::orange).legible(), rowsBox_);
    refusal_->setObjectName(QStringLiteral("priceRefusal"));
    refusal_->setWordWrap(true);
    refusal_->hide();

    auto* adding = new QHBoxLayout;
    adding->setSpacing(8);
    newKey_ = new QLineEdit;
    newKey_->setObjectName(QStringLiteral("newModelField"));
    newKey_->setPlaceholderText(QStringLiteral("model substring (e.g. gpt-6)"));
    add_ = new QPushButton(QStringLiteral("Add"));
    add_->setObjectName(QStringLiteral("addModelButton"));
    adding->addWidget(newKey_, 1);
    adding->addWidget(add_);
    addRow(adding);
    reset_ = new QPushButton(QStringLiteral("Reset to built-in defaults"));
    reset_->setObjectName(QStringLiteral("resetPricesButton"));
    auto* resetting = new QHBoxLayout;
    resetting->addWidget(reset_);
    resetting->addStretch(1);
    addRow(resetting);
    setFooter(kFooter);

    connect(newKey_, &QLineEdit::textEdited, &model_, &CostPricesSectionModel::setNewKey);
    connect(add_, &QPushButton::clicked, &model_, &CostPricesSectionModel::addModel);
    connect(reset_, &QPushButton::clicked, &model_, &CostPricesSectionModel::resetToDefaults);
    connect(&model_, &CostPricesSectionModel::newKeyChanged, this, [this] {
        if (newKey_->text() != model_.newKey()) newKey_->setText(model_.newKey());
        // A disabled button hands its focus on to the next control, "Reset to built-in
        // defaults": after an Add it goes back to the field the next key is typed into.
        if (!model_.canAdd() && add_->hasFocus()) newKey_->setFocus(Qt::OtherFocusReason);
        add_->setEnabled(model_.canAdd());
    });
    connect(&model_, &CostPricesSectionModel::refusalChanged, this, &CostPricesSection::showRefusal);
    connect(&model_, &CostPricesSectionModel::rowsChanged, this, &CostPricesSection::showRows);
    add_->setEnabled(model_.canAdd());
}

void CostPricesSection::showEvent(QShowEvent* event) {
    model_.reload();
    FormSection::showEvent(event);
}

std::vector<ModelPriceRow*> CostPricesSection::rows() const {
    std::vector<ModelPriceRow*> shown;
    for (int i = 0; i < rowsLayout_->count(); ++i)
        if (auto* row = qobject_cast<ModelPriceRow*>(rowsLayout_->itemAt(i)->widget())) shown.push_back(row);
    return shown;
}

// A row keeps its widget while its key stays in the table, so that editing one field
// and moving on to the next is not interrupted by the reload that follows the edit.
void CostPricesSection::showRows() {
    rowsLayout_->removeWidget(refusal_);  // placed again under its row below
    std::map<std::string, ModelPriceRow*> kept;
    int index = 0;
    for (const CostPricesRules::Row& row : model_.rows()) {
        ModelPriceRow*& widget = rowsByKey_[row.key];
        if (!widget) {
            widget = new ModelPriceRow(row.key, rowsBox_);
            connect(widget, &ModelPriceRow::edited, this, [this, key = row.key](ModelPriceRow::Field field,
                                                                                 const QString& text) {
                model_.editPrice(key, field, text);
            });
            connect(widget, &ModelPriceRow::removeRequested, this, [this, key = row.key] { model_.remove(key); });
        }
        widget->setPrice(row.price);
        rowsLayout_->removeWidget(widget);
        rowsLayout_->insertWidget(index++, widget);
        kept[row.key] = widget;
    }
    for (auto& [key, widget] : rowsByKey_) {
        if (kept.count(key)) continue;
        rowsLayout_->removeWidget(widget);
        widget->hide();
        // Possibly inside the handler of the row's own button: deleted once it returns.
        widget->deleteLater();
    }
    rowsByKey_ = std::move(kept);
    showRefusal();
    orderTabStops();
}

// The reason an entry was refused stands right under the row it was typed into, where
// the user is looking, and not under a list of some forty rows.
void CostPricesSection::showRefusal() {
    const std::optional<CostPricesSectionModel::Refusal>& refusal = model_.refusal();
    const auto row = refusal ? rowsByKey_.find(refusal->key) : rowsByKey_.end();
    rowsLayout_->removeWidget(refusal_);
    if (row == rowsByKey_.end()) {
        refusal_->hide();
        return;
    }
    refusal_->setPlainText(refusal->text);
    rowsLayout_->insertWidget(rowsLayout_->indexOf(row->second) + 1, refusal_);
    refusal_->show();
    scrollIntoView(refusal_);
}

// Scrolls the window's form, once laid out with `widget` in it, so that `widget` shows.
void CostPricesSection::scrollIntoView(QWidget* widget) {
    QTimer::singleShot(0, widget, [widget] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QWidget* outer = widget->parentWidget();
        while (outer && !qobject_cast<QScrollArea*>(outer)) outer = outer->parentWidget();
        if (outer) static_cast<QScrollArea*>(outer)->ensureWidgetVisible(widget);
    });
}

// The stop before the section: the last one of the window's focus chain ahead of it.
// None when the section stands alone.
QWidget* CostPricesSection::stopBefore() const {
    for (QWidget* widget = previousInFocusChain(); widget && widget != this; widget = widget->previousInFocusChain()) {
        if (isAncestorOf(widget)) continue;
        if (widget->focusPolicy() & Qt::TabFocus) return widget;
    }
    return nullptr;
}

// A row made after the window is appended to the end of its focus chain, after the
// sections below this one: Tab goes through the rows in their order, then the add field,
// Add and Reset, where they read.
void CostPricesSection::orderTabStops() {
    std::vector<QWidget*> stops;
    if (QWidget* before = stopBefore()) stops.push_back(before);
    for (ModelPriceRow* row : rows()) {
        const std::vector<QWidget*> own = row->tabStops();
        stops.insert(stops.end(), own.begin(), own.end());
    }
    stops.insert(stops.end(), {newKey_, add_, reset_});
    for (std::size_t i = 1; i < stops.size(); ++i) setTabOrder(stops[i - 1], stops[i]);
}

}  // namespace vt
