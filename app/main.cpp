#include <QApplication>
#include <QMessageBox>

#include <cstdio>
#include <exception>
#include <memory>

#include "unit1.h"

int main(int argc, char* argv[])
{
    std::unique_ptr<QApplication> application;
    try {
        application = std::make_unique<QApplication>(argc, argv);
        QApplication::setApplicationName(QStringLiteral("Vendrik"));
        QApplication::setApplicationDisplayName(QStringLiteral("Vendrik"));
        vendrik::TForm1 form;
        vendrik::Form1 = &form;
        form.show();
        QApplication::exec();
        vendrik::Form1 = nullptr;
    } catch (const std::exception& e) {
        vendrik::Form1 = nullptr;
        if (application)
            QMessageBox::critical(nullptr, QStringLiteral("Vendrik"), QString::fromUtf8(e.what()));
        else
            std::fprintf(stderr, "%s\n", e.what());
    }
    return 0;
}
