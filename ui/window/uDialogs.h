// The modal questions and boxes of the window, behind a small interface so
// that the window's tests can answer them.
#pragma once

#include "run/session/uUpdateRun.h"

#include <QString>
#include <QStringList>

class QWidget;

class TDialogs
{
public:
    virtual ~TDialogs() = default;
    // A Yes/No question titled "Confirm"; true only for Yes.
    virtual bool Confirm(QWidget* pParent, const QStringList& lines) = 0;
    // A notice with one OK button, captioned with the application title,
    // with the system's icon of its kind.
    virtual void Notice(QWidget* pParent, const QString& sTitle, const QString& sText, TNoticeKind kind) = 0;
    // The platform's default error report.
    virtual void Error(QWidget* pParent, const QString& sText) = 0;
    // A file-open dialog without filter; empty when cancelled.
    virtual QString OpenFile(QWidget* pParent, const QString& sInitial) = 0;
    // A file-save dialog that suggests sName; empty when cancelled.
    virtual QString SaveFile(QWidget* pParent, const QString& sName) = 0;
    // The folder in the desktop's file manager; false when none opened it.
    virtual bool OpenFolder(QWidget* pParent, const QString& sFolder) = 0;
    // The file in the desktop's program for it; false when none opened it.
    virtual bool OpenDocument(QWidget* pParent, const QString& sFile) = 0;
};

class TQtDialogs : public TDialogs
{
public:
    bool Confirm(QWidget* pParent, const QStringList& lines) override;
    void Notice(QWidget* pParent, const QString& sTitle, const QString& sText, TNoticeKind kind) override;
    void Error(QWidget* pParent, const QString& sText) override;
    QString OpenFile(QWidget* pParent, const QString& sInitial) override;
    QString SaveFile(QWidget* pParent, const QString& sName) override;
    bool OpenFolder(QWidget* pParent, const QString& sFolder) override;
    bool OpenDocument(QWidget* pParent, const QString& sFile) override;
};
