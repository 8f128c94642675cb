// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
// The fault matrix for Update Flash, Check Flash CRC, Flash Info and the flash-mode
// switch.
#include <QElapsedTimer>
#include <QtTest>

#include "faultmatrix.h"
#include "flash/loaderfile.h"

class TestFaultMatrixFlash : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        qputenv(kSimLoadersVariable, "1");  // the board is kvsim: the placeholder loaders
        clock.start();
    }
    void cleanupTestCase() { qInfo("fault matrix: %.1f s", double(clock.elapsed()) / 1000); }
    void cell_data() {
        faulttest::matrix::addRows({"updateflash", "checkflash", "flashinfo", "flashmode"});
    }
    void cell() { faulttest::matrix::runCell(); }

private:
    QElapsedTimer clock;
};

QTEST_MAIN(TestFaultMatrixFlash)
#include "tst_faultmatrix_flash.moc"
