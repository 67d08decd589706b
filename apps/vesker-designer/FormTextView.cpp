/*
 * Loads a designed root's form text into a plain-text editor, remembers that text in FLoaded, and
 * hands the edited text back to the root's editor. FLoaded is the common reference: comparing the
 * widget with it tells whether the user has edited, and comparing the editor's present text with
 * it tells whether the form has moved on meanwhile. Reload and ViewAsForm look up the root and its
 * editor afresh, since either may be gone by then.
 */
#include "FormTextView.h"

#include "FormEditor.h"
#include "SysUtils.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextBlock>
#include <QVBoxLayout>

#include <exception>

namespace vesker {

using namespace vcl;

TFormTextView::TFormTextView(TComponent& root, TEditorOf editorOf) : FRoot(&root), FEditorOf(std::move(editorOf)) {
    setObjectName("FormTextView");
    setWindowFlag(Qt::Window);
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(tr("%1 - Form Text").arg(QString::fromStdString(root.Name())));
    auto* layout = new QVBoxLayout(this);
    FText = new QPlainTextEdit;
    FText->setObjectName("Text");
    FText->setLineWrapMode(QPlainTextEdit::NoWrap);
    QFont mono("DejaVu Sans Mono");
    mono.setStyleHint(QFont::Monospace);
    FText->setFont(mono);
    layout->addWidget(FText, 1);
    FProblem = new QLabel;
    FProblem->setObjectName("Problem");
    FProblem->setTextFormat(Qt::PlainText);
    FProblem->setWordWrap(true);
    FProblem->setStyleSheet("color: #a00000");
    FProblem->hide();
    layout->addWidget(FProblem);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* apply = new QPushButton(tr("View as &Form"));
    apply->setObjectName("ViewAsForm");
    connect(apply, &QPushButton::clicked, this, [this] { ViewAsForm(); });
    buttons->addWidget(apply);
    auto* cancel = new QPushButton(tr("&Cancel"));
    cancel->setObjectName("Cancel");
    connect(cancel, &QPushButton::clicked, this, [this] { close(); });
    buttons->addWidget(cancel);
    layout->addLayout(buttons);
    resize(520, 560);
    // Reload writes to FText and FProblem, so it has to run after both are created.
    Reload();
}

// Without a root or an editor, both the view and FLoaded become empty. setPlainText discards
// whatever was typed, which is why RootChanged checks for edits before calling this.
void TFormTextView::Reload() {
    TComponent* root = FRoot.get();
    TFormEditor* editor = root ? FEditorOf(*root) : nullptr;
    FLoaded = editor ? editor->RootText() : std::string();
    FText->setPlainText(QString::fromStdString(FLoaded));
    FProblem->hide();
}

void TFormTextView::RootChanged() {
    // The contents are compared instead of a modified flag, so text that was typed and then put
    // back counts as unedited and follows the root again.
    if (FText->toPlainText().toStdString() == FLoaded) Reload();
}

bool TFormTextView::ViewAsForm() {
    TComponent* root = FRoot.get();
    TFormEditor* editor = root ? FEditorOf(*root) : nullptr;
    if (!editor) {
        close();
        return false;
    }
    const std::string text = FText->toPlainText().toStdString();
    const std::string now = editor->RootText();
    if (text == FLoaded) {
        // Not edited: nothing to read back.
        close();
        return true;
    }
    // Say A was shown, the form has since become B and the user typed C: taking C would drop B. No
    // is the default answer and leaves the window open with C in it.
    if (now != FLoaded) {
        const auto answer = QMessageBox::question(
            this, windowTitle(),
            tr("%1 has changed since its text was shown here: reading this text back undoes those changes.\n"
               "Read it back all the same?")
                .arg(QString::fromStdString(root->Name())),
            QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
        if (answer != QMessageBox::Yes) return false;
    }
    try {
        editor->ReplaceText(text);
    } catch (const EReadError& e) {
        FProblem->setText(tr("Line %1: %2").arg(e.Line()).arg(QString::fromStdString(e.Reason())));
        FProblem->show();
        if (e.Line() > 0) {
            const QTextBlock line = FText->document()->findBlockByLineNumber(e.Line() - 1);
            if (line.isValid()) {
                QTextCursor cursor(line);
                FText->setTextCursor(cursor);
            }
        }
        FText->setFocus();
        return false;
    } catch (const std::exception& e) {
        FProblem->setText(QString::fromStdString(e.what()));
        FProblem->show();
        return false;
    }
    close();
    return true;
}

}  // namespace vesker
