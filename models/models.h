// The twelve printer models of the catalogue. Their values are rows of the
// table in models_table.cpp; only Model_D10 adds behaviour of its own. The
// three two-sided models carry a Model2ST part as their second base.
#pragma once

#include "catalogue.h"
#include "model2st.h"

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

class Model_M50 : public CatalogueModel, public Model2ST {
public:
    Model_M50();
    using ModelInfo::stateLock;  // the one lock both parts share
    int loadSettings(void* printer, MByteBuffer& out, int twoSided,
                     const std::wstring& deviceName) override;
};

class Model_D20 : public CatalogueModel, public Model2ST {
public:
    Model_D20();
    using ModelInfo::stateLock;  // the one lock both parts share
    int loadSettings(void* printer, MByteBuffer& out, int twoSided,
                     const std::wstring& deviceName) override;
};

// The kiosk printer whose print width follows the configured paper width and
// margins, and which keeps statistics.
class Model_D10 : public CatalogueModel, public Model2ST {
public:
    Model_D10();
    using ModelInfo::stateLock;  // the one lock both parts share

    void setPrintWidth(int lineWidth, int leftMargin, int rightMargin) override;
    void createTallies(const MByteBuffer& reply) override;
    // Always leaves exactly the eight statistics, each "0".
    void initStatistics() override;
    void updateTallies(const MByteBuffer& data) override;
    int loadSettings(void* printer, MByteBuffer& out, int twoSided,
                     const std::wstring& deviceName) override;

    // sidewaysMaxChars for character width mode 0, 1 or 2; other modes change
    // nothing.
    void computeSidewaysMaxChars(int mode);

private:
    // Statistics text of 9 or 16 lines into the statistics and the tallies
    // file; any other text changes nothing.
    void takeTallies(const MByteBuffer& text);
};
