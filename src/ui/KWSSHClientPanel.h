// Asks for the path of the ssh client program when none of the usual places has one.
#pragma once

#include <QDialog>

#include <string>

class QLineEdit;

class KWSSHClientPanel : public QDialog {
public:
    enum Result { PathSet = 1, Cancelled = 2 };

    explicit KWSSHClientPanel(QWidget* parent = nullptr);

    QLineEdit* sshClientPath() const { return sshClientPath_; }
    std::string path() const;

    // The buttons: each hides the panel and ends its modal run with its result.
    void setSSHClientPath() { done(PathSet); }
    void cancelSSHClientPath() { done(Cancelled); }

protected:
    // Escape and the window's close button mean cancel.
    void reject() override { cancelSSHClientPath(); }

private:
    QLineEdit* sshClientPath_;
};
