// The system manager's settings as a platform node built in a test: the properties of its two
// configuration categories, each with its group, name, type and value; every setting with its
// default value, and a copy with some values changed.
#pragma once

#include <string>
#include <vector>

#include "xmlmodel/XmlConfig.h"

namespace platformnode {

// A test takes a flat list of these entries, optionally passes it through With to swap values, and
// hands it to Build, which turns it into the node's tree of categories, groups and properties. The
// category indexes Build's array of two without a check, so it must be 0 or 1. Group, name and
// type are borrowed pointers, literals in these tables, and must outlive the list; the value is an
// owned string and can be replaced freely.
struct Property {
    LONG category;
    const char* group;
    const char* name;
    const char* type;
    std::string value;
};

// Every setting of the platform node with its default value.
inline std::vector<Property> Defaults() {
    // Numbers and flags are kept as text beside their type. A name need not be unique: Memory Low
    // Threshold is 10000 under SD Card Settings and 2000 under System Memory Settings, and only
    // the group tells them apart.
    return {
        {0, "Watchdog Settings", "Enable Watchdog", "VT_BOOL", "true"},
        {0, "Watchdog Settings", "Watchdog Awake Interval", "VT_R4", "10"},
        {0, "Watchdog Settings", "Watchdog Sleep Interval", "VT_R4", "60"},
        {0, "Watchdog Settings", "Watchdog Feed Margin", "VT_R4", "5"},
        {0, "Display Temperature Settings", "Display Disable Temperature", "VT_R4", "-15"},
        {0, "Error Handling", "Scan Components for Crash", "VT_BOOL", "true"},
        {0, "Error Handling", "Reset on Component Crash", "VT_BOOL", "true"},
        {1, "Sleep Settings", "Enable Sleep", "VT_BOOL", "true"},
        {1, "Sleep Settings", "Idle Time before Sleep", "VT_R4", "1"},
        {1, "Sleep Settings", "Time Margin Before Wakeup", "VT_R4", "1"},
        {1, "Sleep Settings", "Minimum Sleep Time", "VT_R4", "5"},
        {1, "Oxbel Driver Settings", "Default Power On", "VT_BOOL", "true"},
        {1, "Oxbel Driver Settings", "Enable Soft Start", "VT_BOOL", "true"},
        {1, "Oxbel Driver Settings", "Soft Start Time", "VT_I4", "1000"},
        {1, "Oxbel Driver Settings", "Debug Level", "VT_I4", "0"},
        {1, "Display Power Settings", "Enable Auto Display Off", "VT_BOOL", "true"},
        {1, "Display Power Settings", "Display Off Wait Time", "VT_R4", "30"},
        {1, "Oxbel Service Settings", "Config Init Time Delay", "VT_I4", "0"},
        {1, "SD Card Settings", "Memory Low Threshold", "VT_I4", "10000"},
        {1, "SD Card Settings", "Enable Memory Notifications", "VT_BOOL", "true"},
        {1, "System Memory Settings", "Memory Low Threshold", "VT_I4", "2000"},
        {1, "System Memory Settings", "Enable Memory Notifications", "VT_BOOL", "true"},
        {1, "Power Settings", "Low Voltage Threshold", "VT_R4", "1"},
        {1, "Power Settings", "High Voltage Threshold", "VT_R4", "30"},
        {1, "Power Settings", "Enable Power Notifications", "VT_BOOL", "true"},
        {1, "System Temperature Settings", "High Temperature Threshold", "VT_R4", "80"},
        {1, "System Temperature Settings", "Enable Temperature Notifications", "VT_BOOL", "true"},
        {1, "Debug Settings", "Enable SystemManager Log", "VT_BOOL", "false"},
        {1, "Debug Settings", "Enable Memory Log", "VT_BOOL", "false"},
        {1, "Debug Settings", "Log Files Max Size", "VT_I4", "-1"},
    };
}

// The properties with the value of every property of each name changed.
inline std::vector<Property> With(std::vector<Property> properties,
                                  const std::vector<std::pair<std::string, std::string>>& changes) {
    // The match is by name alone, so changing Memory Low Threshold sets it in both groups. A name
    // that no entry has changes nothing and is not reported; for a name given twice the later
    // value stays.
    for (const auto& [name, value] : changes)
        for (Property& p : properties)
            if (name == p.name) p.value = value;
    return properties;
}

// Adds the two configuration categories (0 and 1) with the properties, grouped by property category.
inline void Build(CXmlNodeConfig& node, const std::vector<Property>& properties) {
    // The position in this array equals the category's id, which lets a property's category pick
    // its parent directly. Build deletes none of the elements it allocates; each is handed to its
    // parent through AddChild.
    CXmlConfigCategory* categories[2] = {new CXmlConfigCategory(0, "System"), new CXmlConfigCategory(1, "Logger")};
    node.AddChild(categories[0]);
    node.AddChild(categories[1]);
    struct Group {
        LONG category;
        std::string name;
        CXmlPropertyCategory* element;
    };
    // Looked up by category and name together, so entries of one group may lie apart in the list,
    // and the same group name in both categories gives two elements.
    std::vector<Group> groups;
    // Property ids run on through all groups and categories: the 30 defaults get 0 to 29.
    LONG id = 0;
    for (const Property& p : properties) {
        CXmlPropertyCategory* group = nullptr;
        for (const Group& g : groups)
            if (g.category == p.category && g.name == p.group) group = g.element;
        if (group == nullptr) {
            // The group's id is the number of groups made so far, in either category: with the
            // defaults Sleep Settings gets 3, although it is the first group of category 1.
            group = new CXmlPropertyCategory(static_cast<LONG>(groups.size()), p.group);
            categories[p.category]->AddChild(group);
            groups.push_back({p.category, p.group, group});
        }
        auto* property = new CXmlProperty(id++, p.name, p.type);
        group->AddChild(property);
        property->SetInstanceValue(0, p.value.c_str(), FALSE);
    }
}

}  // namespace platformnode
