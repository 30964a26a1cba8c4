/*
 * Puts each question, notice and file choice to the user in a modal Qt box and turns the answer
 * into a plain return value, so callers see no Qt dialog objects. Folders and documents are handed
 * to the desktop instead, and only its success or failure comes back.
 */
#include "ui/window/uDialogs.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QUrl>

bool TQtDialogs::Confirm(QWidget* pParent, const QStringList& lines)
{
    QMessageBox box(QMessageBox::Question, "Confirm", lines.join("\n"), QMessageBox::NoButton, pParent);
    QPushButton* yes = box.addButton("Yes", QMessageBox::YesRole);
    QPushButton* no = box.addButton("No", QMessageBox::NoRole);
    // No is both the default and the escape button, so Enter, Escape and closing the box all count
    // as a refusal.
    box.setDefaultButton(no);
    box.setEscapeButton(no);
    box.exec();
    return box.clickedButton() == yes;
}

void TQtDialogs::Notice(QWidget* pParent, const QString& sTitle, const QString& sText, TNoticeKind kind)
{
    const QMessageBox::Icon icon = kind == TNoticeKind::Error     ? QMessageBox::Critical
                                   : kind == TNoticeKind::Warning ? QMessageBox::Warning
                                                                  : QMessageBox::Information;
    QMessageBox box(icon, sTitle, sText, QMessageBox::NoButton, pParent);
    box.addButton("OK", QMessageBox::AcceptRole);
    // A message box sizes itself to its text; its caption, with the window
    // manager's buttons beside it, needs room as well.
    if (auto* grid = qobject_cast<QGridLayout*>(box.layout()))
        grid->addItem(new QSpacerItem(box.fontMetrics().horizontalAdvance(sTitle) + 120, 0, QSizePolicy::Minimum,
                                      QSizePolicy::Expanding),
                      grid->rowCount(), 0, 1, grid->columnCount());
    box.exec();
}

void TQtDialogs::Error(QWidget* pParent, const QString& sText)
{
    QMessageBox::critical(pParent, "Error", sText);
}

QString TQtDialogs::OpenFile(QWidget* pParent, const QString& sInitial)
{
    // The initial location names the program file; the dialog opens in its folder.
    QFileInfo info(sInitial);
    // With /data/fw/image.bin the dialog opens in /data/fw; a path that is itself a folder is used
    // unchanged, since absolutePath would give its parent.
    return QFileDialog::getOpenFileName(pParent, QString(), info.isDir() ? sInitial : info.absolutePath());
}

QString TQtDialogs::SaveFile(QWidget* pParent, const QString& sName)
{
    // The full path makes the home folder the starting place, whatever the working directory is.
    return QFileDialog::getSaveFileName(pParent, QString(), QDir::home().filePath(sName),
                                        "CSV files (*.csv);;All files (*)");
}

bool TQtDialogs::OpenFolder(QWidget*, const QString& sFolder)
{
    // fromLocalFile keeps characters such as # or % part of the path, where parsing the text as a
    // URL would give them a meaning.
    return QDesktopServices::openUrl(QUrl::fromLocalFile(sFolder));
}

bool TQtDialogs::OpenDocument(QWidget*, const QString& sFile)
{
    return QDesktopServices::openUrl(QUrl::fromLocalFile(sFile));
}
