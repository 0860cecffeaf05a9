#pragma once

#include <QString>

// A throw-away self-signed certificate for 127.0.0.1 and localhost, made at test time.
struct TestCertificate {
    QString certFile; // PEM; also usable as the one trusted authority
    QString keyFile;  // PEM
};

TestCertificate makeSelfSignedCertificate(const QString &folder);
