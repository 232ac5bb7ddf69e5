#include "cli/analysis/layer_stack.h"

#include <toml++/toml.h>

#include <algorithm>
#include <optional>
#include <string_view>

#include "cli/analysis/composition.h"
#include "formats/input_error.h"
#include "formats/text_lines.h"
#include "quant/oxide_forms.h"

namespace assay::cli {

namespace {

using formats::failAt;

int lineOf(const toml::node& node) { return static_cast<int>(node.source().begin.line); }

constexpr std::string_view kKeys[] = {"composition", "analytes", "oxides", "density_g_cm3",
                                       "thickness_um"};

LayerDescription readLayer(const toml::table& table, const std::string& path, std::size_t index) {
    const std::string name = "layer " + std::to_string(index + 1);
    const int line = lineOf(table);
    for (auto&& [key, node] : table) {
        if (std::find(std::begin(kKeys), std::end(kKeys), key.str()) == std::end(kKeys))
            failAt(path, lineOf(node),
                   name + ": unknown key '" + std::string(key.str()) +
                       "'; a layer has composition or analytes (with oxides), density_g_cm3 "
                       "and thickness_um");
    }
    LayerDescription layer;
    const toml::node* composition = table.get("composition");
    const toml::node* analytes = table.get("analytes");
    if ((composition == nullptr) == (analytes == nullptr))
        failAt(path, line, name + " needs either composition (\"Zn=1\") or analytes (\"Zn,Ni\")");
    if (composition != nullptr) {
        const auto text = composition->value<std::string>();
        if (!text) failAt(path, lineOf(*composition), name + ": composition must be a text such as \"Zn=1\"");
        for (const ElementValue& e : parseComposition(*text, name + " composition", FractionRule::AboveZero))
            layer.composition.push_back({e.z, static_cast<float>(e.value), 0.0f});
    } else {
        const auto text = analytes->value<std::string>();
        if (!text) failAt(path, lineOf(*analytes), name + ": analytes must be a text such as \"Zn,Ni\"");
        layer.analytes = parseElementList(*text, name + " analytes");
    }
    if (const toml::node* oxides = table.get("oxides")) {
        const auto on = oxides->value<bool>();
        if (!on) failAt(path, lineOf(*oxides), name + ": oxides must be true or false");
        if (*on && layer.analytes.empty())
            failAt(path, lineOf(*oxides),
                   name + ": oxides = true binds oxygen to analytes; this layer has none");
        // Each analyte as its usual oxide (SiO2, Al2O3, ...); the others bind none.
        for (int z : layer.analytes) {
            const std::optional<OxideForm> form = *on ? defaultOxideForm(z) : std::nullopt;
            layer.oxygenRatios.push_back(form ? static_cast<float>(oxygenPerCation(*form)) : 0.0f);
        }
    }
    const toml::node* density = table.get("density_g_cm3");
    if (density == nullptr) failAt(path, line, name + " needs density_g_cm3");
    const auto rho = density->value<double>();
    if (!rho) failAt(path, lineOf(*density), name + ": density_g_cm3 must be a number");
    layer.densityGCm3 = *rho;
    const toml::node* thickness = table.get("thickness_um");
    if (thickness == nullptr)
        failAt(path, line, name + " needs thickness_um: a number, \"unknown\" or \"infinite\"");
    if (const auto word = thickness->value<std::string>()) {
        if (*word == "unknown")
            layer.thickness = LayerDescription::Thickness::unknown;
        else if (*word == "infinite")
            layer.thickness = LayerDescription::Thickness::infinite;
        else
            failAt(path, lineOf(*thickness),
                   name + ": thickness_um = \"" + *word +
                       "\"; it must be a number, \"unknown\" or \"infinite\"");
    } else if (const auto um = thickness->value<double>()) {
        layer.thicknessUm = *um;
    } else {
        failAt(path, lineOf(*thickness),
               name + ": thickness_um must be a number, \"unknown\" or \"infinite\"");
    }
    return layer;
}

}  // namespace

std::vector<LayerDescription> loadLayerStack(const std::string& path) {
    const std::string text = formats::readTextFile(path);
    toml::table root;
    try {
        root = toml::parse(text, path);
    } catch (const toml::parse_error& e) {
        failAt(path, static_cast<int>(e.source().begin.line),
               "not a valid TOML file: " + std::string(e.description()));
    }
    for (auto&& [key, node] : root) {
        if (key.str() != "layer")
            failAt(path, lineOf(node),
                   "unknown table '" + std::string(key.str()) + "'; the stack is a list of [[layer]]");
    }
    const toml::array* list = root["layer"].as_array();
    if (list == nullptr || list->empty())
        failAt(path, 1, "no [[layer]] tables: list the layers from the surface down");
    std::vector<LayerDescription> stack;
    for (std::size_t i = 0; i < list->size(); ++i) {
        const toml::table* table = list->get(i)->as_table();
        if (table == nullptr) failAt(path, lineOf(*list->get(i)), "layer must be a [[layer]] table");
        stack.push_back(readLayer(*table, path, i));
    }
    return stack;
}

}  // namespace assay::cli
