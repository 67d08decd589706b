/*
 * Turns the rows read from a component into two tree grids with an editor widget or check items
 * per value, and sends edits back as form-file text. Rebuild reads the rows, AddRow and MakeEditor
 * fill the items, and an edit travels through CommitFrom to Commit, which sets the property and
 * refreshes the grids. Three pieces of state keep this from re-entering itself: FFilling mutes
 * item changes during a rebuild, FCommitting holds rebuilds back while a value is being set, and
 * FGeneration marks which rebuild an editor belongs to.
 */
#include "ObjectInspectorWidget.h"

#include "Filer.h"
#include "FormEditor.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QSet>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <exception>

namespace vesker {

using namespace vcl;

namespace {

constexpr int kRowRole = Qt::UserRole;  // the row's name ("Font.Size")

QString Q(const std::string& s) { return QString::fromStdString(s); }

// The last part of a nested row's name: Size of Font.Size.
QString ShortName(const std::string& name) {
    // With no dot the whole name is used. The last dot counts, so a name nested two deep still
    // gives just its final part.
    const std::size_t dot = name.rfind('.');
    return Q(dot == std::string::npos ? name : name.substr(dot + 1));
}

bool IsStringRow(const TInspectorRow& row) { return row.Kind == TTypeKind::String && !row.MultiLine; }

// A line edit's text as the form file would write it.
std::string LineText(const TInspectorRow& row, const QString& text) {
    // Strings are shown without quotes, so they are quoted again here: typing ok commits 'ok' with
    // its quotes. The Name row is passed bare, and like the other kinds of value it is trimmed; a
    // quoted string keeps its outer spaces.
    if (IsStringRow(row) && row.Name != "Name") return QuoteFormString(text.toStdString());
    return text.trimmed().toStdString();
}

QString ShownText(const TInspectorRow& row) {
    // A value that does not parse as a string literal, such as a bare name, is shown as it stands.
    if (IsStringRow(row))
        if (std::optional<std::string> s = FormStringText(row.Value)) return Q(*s);
    return Q(row.Value);
}

// A set's members from its text "[a,b]".
QSet<QString> SetMembers(const std::string& value) {
    // "[a, b]" gives the set {a, b}. "[]" and an empty text both give an empty set, because empty
    // parts are skipped.
    QString v = Q(value).trimmed();
    if (v.startsWith('[')) v.remove(0, 1);
    if (v.endsWith(']')) v.chop(1);
    QSet<QString> out;
    for (const QString& m : v.split(',', Qt::SkipEmptyParts)) out.insert(m.trimmed());
    return out;
}

}  // namespace

// Reads a sequence of quoted parts and #code parts joined by '+', and gives nothing as soon as the
// text departs from that form. For 'It''s'+#10+'ok' the doubled quote yields one quote, #10 yields
// a line feed, and the result is It's, a line break, then ok. The literal '' gives an empty
// string, while an empty input gives no string at all; callers must keep the two apart.
std::optional<std::string> FormStringText(const std::string& s) {
    std::string out;
    std::size_t i = 0;
    bool any = false;
    while (i < s.size()) {
        // From the second part on a '+' must come first. A trailing '+' moves i to the end, so
        // neither branch below matches and the text is refused.
        if (any) {
            if (s[i] != '+') return std::nullopt;
            ++i;
        }
        if (i < s.size() && s[i] == '\'') {
            ++i;
            for (;;) {
                if (i >= s.size()) return std::nullopt;
                if (s[i] == '\'') {
                    // Two quotes in a row stand for one quote inside the part; a single quote ends
                    // it.
                    if (i + 1 < s.size() && s[i + 1] == '\'') {
                        out += '\'';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                out += s[i++];
            }
        } else if (i < s.size() && s[i] == '#') {
            ++i;
            int code = 0, digits = 0;
            // At most four digits are read, which keeps code small enough not to overflow before
            // the range check. #255 is accepted, #256 is refused, and so is a '#' with no digit
            // after it.
            while (i < s.size() && s[i] >= '0' && s[i] <= '9' && digits < 4) {
                code = code * 10 + (s[i++] - '0');
                ++digits;
            }
            if (digits == 0 || code > 255) return std::nullopt;
            out += static_cast<char>(code);
        } else {
            return std::nullopt;
        }
        any = true;
    }
    if (!any) return std::nullopt;
    return out;
}

TObjectInspector::TObjectInspector(QWidget* parent) : QWidget(parent) {
    setObjectName("ObjectInspector");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    FTitle = new QLabel;
    FTitle->setObjectName("InspectedComponent");
    FTitle->setTextFormat(Qt::PlainText);
    FTitle->setMargin(2);
    layout->addWidget(FTitle);
    FTabs = new QTabWidget;
    auto grid = [](const char* name) {
        auto* t = new QTreeWidget;
        t->setObjectName(name);
        t->setColumnCount(2);
        t->setHeaderLabels({tr("Property"), tr("Value")});
        t->header()->setSectionResizeMode(0, QHeaderView::Interactive);
        t->header()->resizeSection(0, 130);
        t->header()->setStretchLastSection(true);
        t->setRootIsDecorated(true);
        t->setIndentation(12);
        t->setUniformRowHeights(true);
        t->setAlternatingRowColors(true);
        t->setSelectionMode(QAbstractItemView::SingleSelection);
        return t;
    };
    FProperties = grid("PropertyGrid");
    FEvents = grid("EventGrid");
    FEvents->setHeaderLabels({tr("Event"), tr("Handler")});
    FTabs->addTab(FProperties, tr("Properties"));
    FTabs->addTab(FEvents, tr("Events"));
    layout->addWidget(FTabs, 1);
    // Only set members are edited as items, so both grids report to SetChanged. Rebuild also
    // triggers itemChanged as it fills the items, hence the FFilling test.
    for (QTreeWidget* t : {FProperties, FEvents})
        connect(t, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* item) {
            if (!FFilling) SetChanged(item);
        });
    Rebuild();
}

// The root guard and the name are stored beside the component guard so that Component can find a
// replacement object later. FEditor is a plain pointer: it must stay valid until another
// SetComponent call or until Rebuild finds the component gone.
void TObjectInspector::SetComponent(TComponent* component, TFormEditor* editor) {
    FComponent = TGuard<TComponent>(component);
    FRoot = TGuard<TComponent>(editor ? &editor->Root() : nullptr);
    FName = component ? component->Name() : std::string();
    FEditor = component ? editor : nullptr;
    Refresh();
}

TComponent* TObjectInspector::Component() const {
    if (TComponent* c = FComponent.get()) return c;
    TComponent* root = FRoot.get();
    if (!root) return nullptr;
    // Undo and Redo rebuild the root's components under the same names.
    if (FName.empty() || FName == root->Name()) return root;
    return root->FindComponent(FName);
}

void TObjectInspector::Refresh() {
    // While a value is being committed the editors stay: the commit reads
    // the rows again when it is done.
    if (FCommitting) FRebuildPending = true;
    else Rebuild();
}

// Searches the property grid before the event grid. Check items of a set are found too, under the
// row's name plus the member, as AddRow stores them.
QTreeWidgetItem* TObjectInspector::Item(const std::string& row) const {
    for (QTreeWidget* t : {FProperties, FEvents})
        for (QTreeWidgetItemIterator it(t); *it; ++it)
            if ((*it)->data(0, kRowRole).toString().toStdString() == row) return *it;
    return nullptr;
}

QWidget* TObjectInspector::Editor(const std::string& row) const {
    QTreeWidgetItem* item = Item(row);
    return item ? item->treeWidget()->itemWidget(item, 1) : nullptr;
}

// Rereads the component's rows and recreates both grids from nothing, so item and editor pointers
// obtained earlier must not be used afterwards. When the component can no longer be found, the
// editor pointer is dropped and the grids stay empty.
void TObjectInspector::Rebuild() {
    // What the person was looking at stays: scroll position, the current
    // row and the opened rows.
    const int scroll = FProperties->verticalScrollBar()->value();
    const int eventScroll = FEvents->verticalScrollBar()->value();
    QString current;
    if (QTreeWidgetItem* i = FProperties->currentItem()) current = i->data(0, kRowRole).toString();
    QSet<QString> opened;
    for (QTreeWidgetItemIterator it(FProperties); *it; ++it)
        if ((*it)->isExpanded()) opened.insert((*it)->data(0, kRowRole).toString());

    FFilling = true;
    FRebuildPending = false;
    // This has to come before clear(): an editor that loses the focus as the grid empties can
    // still emit editingFinished, and CommitFrom then rejects it by its old number.
    ++FGeneration;
    FProperties->clear();
    FEvents->clear();
    FRows.clear();
    TComponent* c = Component();
    if (!c) FEditor = nullptr;
    FTitle->setText(c ? Q(c->Name() + ": " + c->ClassName()) : tr("(nothing selected)"));
    if (c) {
        FComponent = TGuard<TComponent>(c);
        FName = c->Name();
        try {
            // If reading the rows throws, FRows stays empty from the clear above and the title
            // carries the message.
            FRows = InspectorRows(*c);
        } catch (const std::exception& e) {
            FTitle->setText(Q(c->Name() + ": " + c->ClassName() + " (" + e.what() + ")"));
        }
    }
    std::vector<QTreeWidgetItem*> stack;  // the last item of each depth
    for (const TInspectorRow& row : FRows) {
        // Cutting the stack to the row's depth leaves its parent on top. Font at depth 0 finds the
        // stack empty and becomes a top-level item; Font.Size at depth 1 keeps one entry, Font,
        // and goes under it; the next row at depth 0 empties the stack again.
        stack.resize(static_cast<std::size_t>(std::max(0, row.Depth)));
        QTreeWidgetItem* parent = stack.empty() ? nullptr : stack.back();
        QTreeWidget* grid = row.IsEvent ? FEvents : FProperties;
        auto* item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(grid);
        item->setText(0, ShortName(row.Name));
        item->setData(0, kRowRole, Q(row.Name));
        item->setToolTip(0, Q(row.Name + ": " + row.TypeName));
        AddRow(row, item);
        stack.push_back(item);
    }
    for (QTreeWidgetItemIterator it(FProperties); *it; ++it)
        if (opened.contains((*it)->data(0, kRowRole).toString())) (*it)->setExpanded(true);
    if (!current.isEmpty())
        if (QTreeWidgetItem* i = Item(current.toStdString()); i && i->treeWidget() == FProperties)
            FProperties->setCurrentItem(i);
    // The scroll positions come back last, because making an item current can itself scroll the
    // grid.
    FProperties->verticalScrollBar()->setValue(scroll);
    FEvents->verticalScrollBar()->setValue(eventScroll);
    FFilling = false;
}

void TObjectInspector::AddRow(const TInspectorRow& row, QTreeWidgetItem* item) {
    if (row.Kind == TTypeKind::Set && !row.ReadOnly) {
        // A check item per member; the row itself shows the whole set.
        item->setText(1, Q(row.Value.empty() ? "[]" : row.Value));
        const QSet<QString> members = SetMembers(row.Value);
        for (const std::string& m : row.Choices) {
            auto* member = new QTreeWidgetItem(item);
            member->setText(0, Q(m));
            member->setData(0, kRowRole, Q(row.Name + "." + m));
            member->setFlags(member->flags() | Qt::ItemIsUserCheckable);
            member->setCheckState(1, members.contains(Q(m)) ? Qt::Checked : Qt::Unchecked);
            member->setText(1, members.contains(Q(m)) ? "True" : "False");
        }
        return;
    }
    // MakeEditor returns nullptr for rows that show plain text, which it has already put into the
    // item.
    if (QWidget* editor = MakeEditor(row, item)) item->treeWidget()->setItemWidget(item, 1, editor);
}

QWidget* TObjectInspector::MakeEditor(const TInspectorRow& row, QTreeWidgetItem* item) {
    const std::string name = row.Name;
    if (row.ReadOnly || row.Kind == TTypeKind::Object) {
        item->setText(1, Q("(" + row.TypeName + ")"));
        return nullptr;
    }
    if (row.MultiLine) {
        auto* box = new QWidget;
        auto* h = new QHBoxLayout(box);
        h->setContentsMargins(0, 0, 0, 0);
        h->setSpacing(2);
        auto* summary = new QLabel;
        const int lines =
            row.Value.empty() ? 0 : static_cast<int>(std::count(row.Value.begin(), row.Value.end(), '\n')) + 1;
        summary->setText(lines == 0 ? Q("(" + row.TypeName + ")")
                                    : tr("(%1: %2 lines)").arg(Q(row.TypeName)).arg(lines));
        h->addWidget(summary, 1);
        auto* more = new QToolButton;
        more->setObjectName("Edit");
        more->setText("...");
        more->setToolTip(tr("Edit %1").arg(Q(name)));
        h->addWidget(more);
        const std::string value = row.Value;
        connect(more, &QToolButton::clicked, this, [this, name, value, g = FGeneration] {
            if (g != FGeneration || FCommitting) return;
            FCommitting = true;  // the dialog runs an event loop: keep this row's widgets
            std::optional<std::string> text = EditLines(name, value);
            FCommitting = false;
            if (text) Commit(name, *text);
            else if (FRebuildPending) Refresh();
        });
        return box;
    }
    switch (row.Kind) {
        case TTypeKind::Boolean: {
            auto* check = new QCheckBox(Q(row.Value));
            check->setChecked(row.Value == "True");
            // Connected after setChecked, so setting the initial state does not commit anything.
            connect(check, &QCheckBox::toggled, this,
                    [this, name, g = FGeneration](bool on) { CommitFrom(g, name, on ? "True" : "False"); });
            return check;
        }
        case TTypeKind::Enumeration:
        case TTypeKind::Class: {
            auto* combo = new QComboBox;
            for (const std::string& c : row.Choices) combo->addItem(Q(c));
            // A value missing from the choices is added, so the box shows what the component holds
            // and not the first choice.
            if (combo->findText(Q(row.Value)) < 0) combo->addItem(Q(row.Value));
            combo->setCurrentIndex(combo->findText(Q(row.Value)));
            connect(combo, &QComboBox::activated, this, [this, name, combo, g = FGeneration](int i) {
                CommitFrom(g, name, combo->itemText(i).toStdString());
            });
            return combo;
        }
        case TTypeKind::Method: {
            auto* combo = new QComboBox;
            combo->setEditable(true);
            combo->setInsertPolicy(QComboBox::NoInsert);
            for (const std::string& c : row.Choices) combo->addItem(Q(c));
            combo->setCurrentText(Q(row.Value));
            connect(combo, &QComboBox::activated, this, [this, name, combo, g = FGeneration](int i) {
                CommitFrom(g, name, combo->itemText(i).toStdString());
            });
            // Typed names arrive here. Picking from the list commits through activated, and if
            // that rebuilds the grid, a later editingFinished from this box carries an old
            // generation and is ignored.
            connect(combo->lineEdit(), &QLineEdit::editingFinished, this, [this, name, combo, g = FGeneration] {
                CommitFrom(g, name, combo->currentText().trimmed().toStdString());
            });
            return combo;
        }
        default: {
            auto* edit = new QLineEdit(ShownText(row));
            edit->setFrame(false);
            // The grid's row colour shows through.
            QPalette palette = edit->palette();
            palette.setColor(QPalette::Base, Qt::transparent);
            edit->setPalette(palette);
            // row refers into FRows, which the next rebuild clears, so the handler keeps its own
            // copy.
            const TInspectorRow copy = row;
            connect(edit, &QLineEdit::editingFinished, this,
                    [this, copy, edit, g = FGeneration] { CommitFrom(g, copy.Name, LineText(copy, edit->text())); });
            return edit;
        }
    }
}

// Builds the whole set's text from the check items, in the order of the choices: with a and c
// checked out of a, b and c it commits "[a,c]". Items without a parent, or whose parent is not a
// set row, are ignored.
void TObjectInspector::SetChanged(QTreeWidgetItem* member) {
    QTreeWidgetItem* setItem = member->parent();
    if (!setItem) return;
    const std::string name = setItem->data(0, kRowRole).toString().toStdString();
    const TInspectorRow* row = FindRow(FRows, name);
    if (!row || row->Kind != TTypeKind::Set) return;
    std::string text = "[";
    for (int i = 0; i < setItem->childCount(); ++i)
        if (setItem->child(i)->checkState(1) == Qt::Checked) {
            if (text.size() > 1) text += ',';
            text += setItem->child(i)->text(0).toStdString();
        }
    text += ']';
    // The grid is still inside the item's own change: the commit, which
    // rebuilds the grid, runs once that is over.
    QTimer::singleShot(0, this, [this, name, text, g = FGeneration] { CommitFrom(g, name, text); });
}

bool TObjectInspector::CommitFrom(unsigned generation, const std::string& rowName, const std::string& text) {
    // An editor of rows read before (hidden by a rebuild while it had the
    // focus) has nothing to say any more.
    if (generation != FGeneration) return false;
    return Commit(rowName, text);
}

// Returns true at once when the text equals the row's value, so leaving an untouched editor does
// not call the setter. Otherwise the setter runs under FCommitting, a failure is reported, and the
// grid is read again whether or not the value was taken.
bool TObjectInspector::Commit(const std::string& rowName, const std::string& text) {
    if (FCommitting) return false;
    TComponent* c = Component();
    if (!c || !FEditor) return false;
    if (const TInspectorRow* row = FindRow(FRows, rowName); row && row->Value == text) return true;
    FCommitting = true;
    // Setting a property may destroy or replace the component. The guard tells afterwards whether
    // c still exists; if not, the old name stays and Component looks it up under the root.
    TGuard<TComponent> alive(c);
    std::string error;
    try {
        FEditor->SetProperty(*c, rowName, text);
    } catch (const std::exception& e) {
        error = e.what();
    }
    // A new Name: the same object, found by its new name from now on.
    if (TComponent* same = alive.get()) {
        FComponent = alive;
        FName = same->Name();
    }
    // FCommitting is still set here, so if OnError opens a message box and the editor loses the
    // focus, the resulting commit is turned away.
    if (!error.empty() && OnError) OnError(error);
    FCommitting = false;
    FRebuildPending = false;
    // The grid shows what the component holds now: the new value, or the
    // one it kept.
    Refresh();
    return error.empty();
}

// OnEditLines, when set, takes the place of the dialog. Otherwise exec() blocks in its own event
// loop, and the caller sets FCommitting beforehand so that the rows survive it.
std::optional<std::string> TObjectInspector::EditLines(const std::string& row, const std::string& text) {
    if (OnEditLines) return OnEditLines(row, text);
    QDialog dialog(this);
    dialog.setObjectName("LinesEditor");
    TComponent* c = Component();
    dialog.setWindowTitle(tr("%1.%2").arg(Q(c ? c->Name() : std::string()), Q(row)));
    auto* layout = new QVBoxLayout(&dialog);
    auto* edit = new QPlainTextEdit(Q(text));
    edit->setObjectName("Lines");
    edit->setLineWrapMode(QPlainTextEdit::NoWrap);
    QFont mono("DejaVu Sans Mono");
    mono.setStyleHint(QFont::Monospace);
    edit->setFont(mono);
    layout->addWidget(edit);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    layout->addWidget(buttons);
    dialog.resize(420, 300);
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    return edit->toPlainText().toStdString();
}

}  // namespace vesker
