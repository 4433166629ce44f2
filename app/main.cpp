#include <QApplication>

#include <memory>

#include "startup.h"
#include "unit1.h"

int main(int argc, char* argv[])
{
    // Outlives the window, so that a failure can still be shown after the window is gone.
    std::unique_ptr<QApplication> application;
    return vendrik::guardedStartup([&] {
        application = std::make_unique<QApplication>(argc, argv);
        QApplication::setApplicationName(QStringLiteral("Vendrik"));
        QApplication::setApplicationDisplayName(QStringLiteral("Vendrik"));
        vendrik::TForm1 form;
        form.show();
        QApplication::exec();
    });
}
