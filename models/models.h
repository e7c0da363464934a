// The twelve printer models of the catalogue. Their values are rows of the
// table in models_table.cpp; only Model_D10 adds behaviour of its own.
#pragma once

#include "catalogue.h"

class Model_C40 : public CatalogueModel {
public:
    Model_C40();
};

class Model_C41 : public CatalogueModel {
public:
    Model_C41();
};

class Model_C30 : public CatalogueModel {
public:
    Model_C30();
};

class Model_M21 : public CatalogueModel {
public:
    Model_M21();
};

class Model_M10 : public CatalogueModel {
public:
    Model_M10();
};

class Model_M22 : public CatalogueModel {
public:
    Model_M22();
};

class Model_M23 : public CatalogueModel {
public:
    Model_M23();
};

class Model_M30 : public CatalogueModel {
public:
    Model_M30();
};

class Model_M40 : public CatalogueModel {
public:
    Model_M40();
};

class Model_M50 : public CatalogueModel {
public:
    Model_M50();
};

class Model_D20 : public CatalogueModel {
public:
    Model_D20();
};

// The kiosk printer whose print width follows the configured paper width and
// margins.
class Model_D10 : public CatalogueModel {
public:
    Model_D10();

    void setPrintWidth(int lineWidth, int leftMargin, int rightMargin) override;

    // sidewaysMaxChars for character width mode 0, 1 or 2; other modes change
    // nothing.
    void computeSidewaysMaxChars(int mode);
};
