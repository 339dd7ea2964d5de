// Properties of a configuration document: "Property" (CXmlProperty) and its value instances
// "Instance" (CXmlPropertyInstance), the access-level text, the enumeration text, the VARIANT type
// names, the conversions between VARIANT values and their text, and the archive form of a VARIANT
// value.
//
// A property is one setting of a node: its VARIANT type, format, unit, limits, enumeration, access
// levels and behaviour flags, and one value per instance of its property category (one for a
// single-instance category). Written:
//   single instance:  <Property ID="3" Descr="Rate" Type="VT_I4" Access="R1W2">10</Property>
//                     (" />" when instance 0 has no value)
//   multi instance:   <Property ...>  CR LF  <Instance Index="0">1</Instance> ...  </Property>
//                     (" />" when no instance has a value, and always in structure-only writes)
//
// Access text: "R" and a digit gives the read level, "W" and a digit the write level, "AD"
// anywhere sets StandAlone; written "R%d" when the write level is below 1, else "R%dW%d".
// Enumeration text: entries "text=value" separated by ";".
//
// A Format attribute from a document is used to print a value only when it is one numeric
// conversion that fits the value's type (IsSafeNumericFormat); otherwise "%i" or "%g" is used.
#pragma once

#include <atomic>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "common/ByteBuffer.h"
#include "platform/types/archive.h"
#include "platform/types/cstring.h"
#include "platform/runtime/oleauto.h"
#include "platform/types/wintypes.h"
#include "xmlmodel/XmlConfigElement.h"

class CXmlProperty;
class CXmlPropertyCategory;

// Most instances a property may have (and so the largest instance count and the largest Index + 1
// a document may set). Counts beyond it are refused: a few bytes of document text must not make
// the model allocate without bound.
enum : int { XML_MAX_INSTANCE_COUNT = 1024 };

// ---------------------------------------------------------------------------------------------
// One value of a property ("Instance"); its ID is its index.
class CXmlPropertyInstance : public CXmlConfigElement {
public:
    CXmlPropertyInstance();
    explicit CXmlPropertyInstance(LONG index);
    ~CXmlPropertyInstance() override;

    // The same bytes as the base writer, with the value converted to text once.
    int Write(CByteBuffer& out, int flags, int indent) override;
    // ValueToString().
    CString GetValue() const override;
    // Index="%d" when the owning property is multi-instance; otherwise empty.
    CString GetAttributes(BOOL shortForm) const override;
    // Name, value, 32-bit index, Descr, 32-bit changed, 32-bit hasValue, the VARIANT (ArchiveVariant).
    void Serialize(CArchive& ar) override;
    // The parse instance of a property hands its text to the property's SetInstanceValue.
    BOOL OnCharacters(const CString& text) override;
    // "Index" (decimal integer) sets the index; other names FALSE. Final: ParseAttributes takes
    // the attributes through the same steps without making strings of them.
    BOOL ParseAttribute(const CString& name, const CString& value) final;
    BOOL ParseAttributes(const CXmlAttributes& attributes) override;

    // Clears the value, gives it the type, converts the text into it (VariantFromText), stores
    // changed and sets hasValue; TRUE even when the text did not convert.
    BOOL SetValueFromText(const CString& text, VARTYPE type, BOOL changed);
    // Stores changed, copies the VARIANT in and sets hasValue; TRUE. FALSE (no value) for NULL or
    // a VARIANT that cannot be copied (an invalid type).
    BOOL SetValueFromVariant(const VARIANT* value, BOOL changed);
    using CXmlConfigElement::SetValue;
    BOOL SetValue(const VARIANT* value, BOOL changed) { return SetValueFromVariant(value, changed); }
    // SetValueFromVariant with the other instance's value and changed flag.
    BOOL CopyValue(const CXmlPropertyInstance& other);
    // The value as text: empty without a value; numbers with the property's Format (when it is a
    // safe one for the type) or "%i" / "%g"; dates in the platform's form ("Date error" when that
    // fails); texts as they are; "true" / "false"; arrays as their elements joined by ";";
    // "Invalid type" for any other type.
    CString ValueToString() const;

    LONG GetIndex() const { return m_nID; }
    BOOL HasValue() const { return m_bHasValue; }
    BOOL IsChanged() const { return m_bChanged; }
    void SetChanged(BOOL changed) { m_bChanged = changed; }
    const VARIANT& GetVariant() const { return m_value; }
    // The property the instance belongs to (NULL for a free instance).
    CXmlProperty* GetProperty() const;

private:
    friend class CXmlProperty;
    bool TakeAttribute(std::string_view name, std::string_view value);
    // Makes this the parse instance of owner, ready for the next "Instance" tag: index 0, no value.
    void ResetForParse(CXmlProperty* owner);
    void AppendValueText(CString& text) const;
    void ClearValue() {
        if (m_value.vt != VT_EMPTY) VariantClear(&m_value);
    }

    // (Ordered so that the flags share one 8-byte word: a document holds instances by the ten
    // thousand.)
    VARIANT m_value;
    CXmlProperty* m_pProperty = nullptr;  // the property it was added to (or parses for)
    BOOL m_bHasValue = FALSE;
    BOOL m_bChanged = FALSE;
    bool m_bParseInstance = false;        // a property's parse instance: its text goes to the property
};

// ---------------------------------------------------------------------------------------------
// One setting of a node ("Property").
class CXmlProperty : public CXmlConfigElement {
public:
    // ID -1, empty Descr, type 0, read level 1, write level -1, no dependency, no lookups.
    CXmlProperty();
    // The attributes in the order the configuration services give them; the type text is read
    // with TypeFromString and the enumeration text with ParseEnum. The property has no instances
    // until it is added to a category.
    CXmlProperty(LONG id, const CString& descr, const CString& type, LONG readLevel = 1, LONG writeLevel = -1,
                 const CString& enumText = CString(), const CString& unit = CString(),
                 const CString& format = CString(), const CString& min = CString(), const CString& max = CString(),
                 BOOL standAlone = FALSE, const CString& defaults = CString(), LONG enableDependencyID = -1,
                 BOOL editWhileRecording = FALSE, BOOL sensorLookup = FALSE, LONG parameterLookupSensorRef = -1,
                 const CString& lookupUnits = CString(), const CString& additionalText = CString());
    ~CXmlProperty() override;

    int Write(CByteBuffer& out, int flags, int indent) override;
    CString GetAttributes(BOOL shortForm) const override;
    // Only instances (CXmlPropertyInstance) are taken, by the configuration element rule.
    int AddChild(CXmlElement* child) override;
    void Serialize(CArchive& ar) override;
    BOOL OnStartElement(const CString& name, const CXmlAttributes& attributes) override;
    // Single instance: the text becomes the value of instance 0 (changed). Multi-instance: ignored.
    BOOL OnCharacters(const CString& text) override;
    // Final: ParseAttributes takes the attributes through the same steps (TakeAttribute) without
    // making strings of them, as a property tag carries many.
    BOOL ParseAttribute(const CString& name, const CString& value) final;
    BOOL ParseAttributes(const CXmlAttributes& attributes) override;
    BOOL OnEndElement(const CString& name) override;
    void Clear() override;

    // "VT_ARRAY | ", "VT_BYREF | " as the bits say, then the name of the remaining code.
    static CString TypeToString(VARTYPE type);
    // The codes of the "|"-separated names ORed together; unknown names add nothing.
    static VARTYPE TypeFromString(const CString& text);
    // Reads an access text into the levels (and StandAlone for "AD"); TRUE when a level was set.
    BOOL ParseAccess(const CString& text);
    // "R%d" when the write level is below 1, else "R%dW%d".
    CString GetAccessText() const;
    // Appends the entries of an enumeration text (the list is not emptied first).
    void ParseEnum(const CString& text);
    // The entries as "text=value" joined by ";".
    CString GetEnumText() const;

    // TRUE when the property's category is multi-instance.
    BOOL IsMultiInstance() const;
    // Adds instances (indices from the current count up) or destroys them from the end until
    // there are count; TRUE. FALSE (nothing changed) for a count below 0 or above
    // XML_MAX_INSTANCE_COUNT.
    BOOL SetInstanceCount(int count);
    int GetInstanceCount() const { return GetChildCount(); }
    // FALSE when the type is 0 or there is no instance at index; else the instance's
    // SetValueFromText(text, type, changed); TRUE.
    BOOL SetInstanceValue(int index, const CString& text, BOOL changed);
    // FALSE when there is no instance at index; else the instance's SetValueFromVariant.
    BOOL SetInstanceVariant(int index, const VARIANT* value, BOOL changed);
    // Sets only the changed flag of the instance; FALSE when there is none.
    BOOL SetInstanceFlag(int index, BOOL changed);
    // The value of instance nInstance as text ("Empty" when there is no such instance); with
    // bEnumName the name of the first enumeration entry whose value text equals it, when one does.
    CString GetValueText(int nInstance, BOOL bEnumName) const;
    // The instance at position index, NULL when out of range.
    CXmlPropertyInstance* GetInstance(int index) const;
    // Copies the instance's value into *out (a VARIANT the caller initialised); FALSE when there is
    // no instance, out is NULL or the copy fails.
    BOOL GetInstanceValue(int index, VARIANT* out) const;
    // Copies every changed instance of source into the instance of the same index. FALSE, with the
    // reason in *error when given, for a NULL source ("SetProperty null pointer in property %s")
    // or when this property lacks an instance ("Failed to get property value %d in property %s");
    // the instances before it stay copied.
    BOOL CopyValuesFrom(const CXmlProperty* source, CString* error = nullptr);
    // Reads a property record of the older node-file versions 1 and 2 (no record version, no
    // SensorLookup, ParameterLookupSensorRef, LookupUnits or additional text). Does nothing on a
    // storing archive.
    void LoadOldFormat(CArchive& ar);

    // Fields.
    VARTYPE GetType() const { return m_type; }
    void SetType(VARTYPE type) { m_type = type; }
    const CString& GetFormat() const { return m_strFormat; }
    void SetFormat(const CString& format) { m_strFormat = format; }
    const CString& GetUnit() const { return m_strUnit; }
    void SetUnit(const CString& unit) { m_strUnit = unit; }
    // The settings below are kept in a block of their own, made when one of them is first set or
    // asked for: most properties have none of them. A reference a getter gave stays valid for the
    // property's lifetime and follows later setters.
    const CString& GetMin() const { return Settings().strMin; }
    void SetMin(const CString& min) { Settings().strMin = min; }
    const CString& GetMax() const { return Settings().strMax; }
    void SetMax(const CString& max) { Settings().strMax = max; }
    int GetEnumCount() const { return static_cast<int>(SettingsOrNone().enumEntries.size()); }
    // The entry's text and value; FALSE when out of range.
    BOOL GetEnumEntry(int index, CString* text, CString* value) const;
    void RemoveAllEnumEntries() {
        if (HasSettings()) Settings().enumEntries.clear();
    }
    const CString& GetDefaults() const { return Settings().strDefaults; }
    void SetDefaults(const CString& defaults) { Settings().strDefaults = defaults; }
    LONG GetReadLevel() const { return m_nReadLevel; }
    LONG GetWriteLevel() const { return m_nWriteLevel; }
    void SetAccessLevels(LONG readLevel, LONG writeLevel) {
        m_nReadLevel = readLevel;
        m_nWriteLevel = writeLevel;
    }
    LONG GetEnableDependencyID() const { return SettingsOrNone().nEnableDependencyID; }
    void SetEnableDependencyID(LONG id) { Settings().nEnableDependencyID = id; }
    BOOL GetSensorLookup() const { return SettingsOrNone().bSensorLookup; }
    void SetSensorLookup(BOOL value) { Settings().bSensorLookup = value; }
    LONG GetParameterLookupSensorRef() const { return SettingsOrNone().nParameterLookupSensorRef; }
    void SetParameterLookupSensorRef(LONG id) { Settings().nParameterLookupSensorRef = id; }
    BOOL GetStandAlone() const { return m_bStandAlone; }
    void SetStandAlone(BOOL value) { m_bStandAlone = value; }
    BOOL GetEditWhileRecording() const { return SettingsOrNone().bEditWhileRecording; }
    void SetEditWhileRecording(BOOL value) { Settings().bEditWhileRecording = value; }
    const CString& GetLookupUnits() const { return Settings().strLookupUnits; }
    void SetLookupUnits(const CString& units) { Settings().strLookupUnits = units; }
    // Kept only in the archive form, never in the XML.
    const CString& GetAdditionalText() const { return Settings().strAdditionalText; }
    void SetAdditionalText(const CString& text) { Settings().strAdditionalText = text; }

private:
    friend class CXmlPropertyCategory;
    // The settings most properties leave at their defaults.
    struct RareSettings {
        CString strMin;
        CString strMax;
        std::vector<std::pair<CString, CString>> enumEntries;  // (text, value)
        CString strDefaults;
        LONG nEnableDependencyID = -1;
        BOOL bSensorLookup = FALSE;
        LONG nParameterLookupSensorRef = -1;
        BOOL bEditWhileRecording = FALSE;
        CString strLookupUnits;
        CString strAdditionalText;
        bool IsDefault() const;
    };
    bool HasSettings() const { return m_pSettings.load(std::memory_order_acquire) != nullptr; }
    // The block, made on first use. Made at most once and never moved, so references into it
    // stay valid; a const getter may make it, which concurrent readers do safely.
    RareSettings& Settings() const {
        RareSettings* settings = m_pSettings.load(std::memory_order_acquire);
        return settings != nullptr ? *settings : MakeSettings();
    }
    RareSettings& MakeSettings() const;
    // The block, or the defaults when there is none (for reading without making it).
    const RareSettings& SettingsOrNone() const;
    // Replaces the settings; makes no block for settings that are all at their defaults.
    void StoreSettings(RareSettings&& settings);
    void AppendAttributes(CByteBuffer& out) const;
    // One attribute of the own tag, taken from its texts as they lie (the value's text is
    // followed by a zero byte); false for a name that is not known.
    bool TakeAttribute(std::string_view name, std::string_view value);
    // ParseEnum on a text as it lies.
    void ParseEnumText(std::string_view text);
    void LoadInstances(CArchive& ar);
    int AddInstance(CXmlPropertyInstance* instance);
    // While parsing: a text-typed value whose element turned out empty is the empty text. The
    // instance index waiting for its text; the empty text is given when the element ends without
    // any (so a value that comes is converted only once).
    void ExpectText(LONG index) { m_nPendingTextIndex = index; }

    VARTYPE m_type = VT_EMPTY;
    BOOL m_bStandAlone = FALSE;
    LONG m_nReadLevel = 1;
    LONG m_nWriteLevel = -1;
    CString m_strFormat;
    CString m_strUnit;
    mutable std::atomic<RareSettings*> m_pSettings{nullptr};  // owned; see Settings
    CXmlPropertyCategory* m_pCategory = nullptr;              // the category it was added to
    std::unique_ptr<CXmlPropertyInstance> m_pParseInstance;  // receives the "Instance" tags while parsing
    LONG m_nPendingTextIndex = -1;                           // see ExpectText
};

// ---------------------------------------------------------------------------------------------
// Access text shared by properties and instance counts: "R" and a digit sets *readLevel, "W" and
// a digit *writeLevel, "AD" anywhere sets *standAlone. TRUE when a level was set.
BOOL ParseAccessText(const CString& text, LONG* readLevel, LONG* writeLevel, BOOL* standAlone);
// "R%d" when writeLevel is below 1, else "R%dW%d".
CString FormatAccessText(LONG readLevel, LONG writeLevel);

// Converts text into *target, which holds no value yet and carries the wanted type. FALSE for
// by-reference types, for types other than I2, I4, R4, R8, DATE, BSTR, BOOL, UI1 (and arrays of
// them), for a date that does not read (the target becomes VT_EMPTY) and for an array text
// without ";".
BOOL VariantFromText(const CString& text, VARIANT* target);
// A ";"-separated text into a one-dimensional array (lower bound 0) of the target's element type.
BOOL VariantArrayFromText(const CString& text, VARIANT* target);
// Stores or loads a VARIANT in the VARIANT archive form without its version word.
void ArchiveVariant(CArchive& ar, VARIANT* value);
