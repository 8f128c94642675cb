// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
// The fault matrix for the identification at open, Run Uart Application, Update MCU
// and Check Mcu CRC.
#include <QElapsedTimer>
#include <QtTest>

#include "faultmatrix.h"

class TestFaultMatrixLink : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { clock.start(); }
    void cleanupTestCase() { qInfo("fault matrix: %.1f s", double(clock.elapsed()) / 1000); }
    void cell_data() {
        faulttest::matrix::addRows({"identify", "runapp", "updatemcu", "checkmcu"});
    }
    void cell() { faulttest::matrix::runCell(); }

private:
    QElapsedTimer clock;
};

QTEST_MAIN(TestFaultMatrixLink)
#include "tst_faultmatrix_link.moc"
