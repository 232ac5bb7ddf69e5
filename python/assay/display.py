"""How results look: the short tables print() and the REPL show (laid out as
the assay command lays out its own), the same as HTML for notebooks, and
plots of a spectrum with its fit.

matplotlib is imported only when a plot is drawn: importing assay needs none.
"""

from __future__ import annotations

import html
import math
import os
from dataclasses import dataclass, field

import numpy as np

from .elements import symbol
from .errors import InvalidArgument, InvalidType, NoResult


# -- numbers as the assay command writes them ---------------------------------

def fixed(value: float, decimals: int) -> str:
    return f"{value:.{decimals}f}" if math.isfinite(value) else str(float(value))


def significant(value: float, digits: int) -> str:
    return f"{value:.{digits}g}" if math.isfinite(value) else str(float(value))


def _count(n: int, noun: str) -> str:
    return f"{n} {noun}" if n == 1 else f"{n} {noun}s"


# -- tables and reports ---------------------------------------------------------

@dataclass
class Table:
    """Columns of text; align has one letter per column, "l" or "r"."""

    headers: list[str]
    align: str
    rows: list[list[str]] = field(default_factory=list)

    def text(self, indent: str = "  ") -> str:
        widths = [max(len(cell) for cell in column) for column in zip(self.headers, *self.rows)]
        rule = indent + "-" * (sum(widths) + 2 * (len(widths) - 1))
        return "\n".join([self._line(self.headers, widths, indent), rule]
                         + [self._line(row, widths, indent) for row in self.rows])

    def _line(self, cells, widths, indent) -> str:
        cells = [c.rjust(w) if a == "r" else c.ljust(w)
                 for c, w, a in zip(cells, widths, self.align)]
        return (indent + "  ".join(cells)).rstrip()

    def html(self) -> str:
        def row(cells, tag):
            return "<tr>" + "".join(
                f'<{tag} style="text-align:{"right" if a == "r" else "left"}">'
                f"{html.escape(c)}</{tag}>" for c, a in zip(cells, self.align)) + "</tr>"
        body = "".join(row(r, "td") for r in self.rows)
        return f"<table><thead>{row(self.headers, 'th')}</thead><tbody>{body}</tbody></table>"


@dataclass
class Report:
    """A result as shown: a title line, a table (or, without rows, the
    sentence `empty`) and notes beneath."""

    title: str
    table: Table | None = None
    notes: list[str] = field(default_factory=list)
    empty: str = ""

    def text(self) -> str:
        lines = [self.title]
        if self.table is not None and self.table.rows:
            lines.append(self.table.text())
        elif self.empty:
            lines.append("  " + self.empty)
        return "\n".join(lines + ["  " + n for n in self.notes])

    def html(self) -> str:
        parts = [f"<strong>{html.escape(self.title)}</strong>"]
        if self.table is not None and self.table.rows:
            parts.append(self.table.html())
        elif self.empty:
            parts.append(f"<p>{html.escape(self.empty)}</p>")
        parts += [f"<p>{html.escape(n)}</p>" for n in self.notes]
        return '<div class="assay-result">' + "".join(parts) + "</div>"


class Shown:
    """print(), the REPL and notebooks show a result as its report, never its
    arrays. A subclass gives _report; a dataclass subclass takes repr=False
    so that this __repr__ stays. A result put together by hand that cannot be
    shown says why instead of raising: a repr that raises breaks debuggers
    and tracebacks."""

    __slots__ = ()

    def _report(self) -> Report:
        raise NotImplementedError

    def _shown(self, how: str) -> str:
        try:
            return getattr(self._report(), how)()
        except (TypeError, ValueError, IndexError, KeyError, AttributeError) as e:
            text = f"<{type(self).__name__} that cannot be shown: {type(e).__name__}: {e}>"
            return text if how == "text" else html.escape(text)

    def __repr__(self) -> str:
        return self._shown("text")

    def _repr_html_(self) -> str:
        return self._shown("html")


def _of(spectrum) -> str:
    """" of <file name>" for a spectrum read from a file, else ""."""
    path = getattr(spectrum, "path", "") if spectrum is not None else ""
    return f" of {os.path.basename(path)}" if path else ""


def _cell(values, i: int, show) -> str:
    """values[i] shown, or "-" where a hand-made result has no such value."""
    return show(float(values[i])) if i < len(values) else "-"


# -- spectra ------------------------------------------------------------------

def spectrum_facts(s) -> list[tuple[str, str]]:
    last = s.offset_ev + s.gain_ev * (s.counts.size - 1)
    facts = [("Channels", str(s.counts.size)),
             ("Energy", f"{fixed(s.offset_ev / 1000, 2)} to {fixed(last / 1000, 2)} keV "
                        f"({significant(s.gain_ev, 4)} eV/channel)")]
    if s.live_time_s is not None:
        facts.append(("Live time", f"{significant(s.live_time_s, 4)} s"))
    facts.append(("Counts", significant(float(np.sum(s.counts, dtype=np.float64)), 4)))
    facts += [(name, value) for name, value in
              (("File", s.path), ("Format", s.format), ("Title", s.title)) if value]
    if s.negative_channels:
        facts.append(("Negative channels", f"{s.negative_channels}, read as 0"))
    return facts


def spectrum_report(s) -> Report:
    """The assay command's headline of a spectrum: file, format, channels,
    energy range, live time, total counts."""
    facts = dict(spectrum_facts(s))
    head = f"Spectrum {s.path}: " if s.path else "Spectrum: "
    parts = [s.format] if s.format else []
    parts += [f"{facts['Channels']} channels", facts["Energy"]]
    if "Live time" in facts:
        parts.append("live time " + facts["Live time"])
    parts.append(facts["Counts"] + " counts")
    notes = [f"Title: {s.title}"] if s.title else []
    if s.negative_channels:
        notes.append(f"{_count(s.negative_channels, 'channel')} of negative counts read as 0")
    return Report(head + ", ".join(parts), notes=notes)


def spectrum_html(s) -> str:
    rows = [[name, value] for name, value in spectrum_facts(s)]
    return ('<div class="assay-result"><strong>Spectrum</strong>'
            + Table(["", ""], "lr", rows).html() + "</div>")


# -- identification -------------------------------------------------------------

def calibration_notes(c, spectrum) -> list[str]:
    """The energy calibration identification settled on, as assay words it."""
    if c is None:
        return []
    if c.refined:
        file = (f"file: {fixed(spectrum.offset_ev, 1)} eV, {fixed(spectrum.gain_ev, 4)} "
                "eV/channel; " if spectrum is not None else "")
        again = ", identified again on it" if c.reidentified else ""
        notes = [f"Energy calibration: refined on {c.peaks} peaks to offset "
                 f"{fixed(c.offset_ev, 1)} eV, gain {fixed(c.gain_ev, 4)} eV/channel ({file}"
                 f"moved {fixed(c.moved_channels, 2)} channels{again})"]
        if c.fwhm_mnka_ev > 0:
            notes.append(f"Detector FWHM at Mn K-alpha: {fixed(c.fwhm_mnka_ev, 1)} eV")
    else:
        notes = [f"Energy calibration: kept: {c.note}" if c.note else "Energy calibration: kept"]
    return notes + ([f"Warning: {c.warning}"] if c.warning else [])


def identification_report(r) -> Report:
    spectrum = getattr(r, "spectrum", None)
    title = (f"Identification{_of(spectrum)}: {_count(len(r.z), 'element')} present, "
             f"{len(r.possible)} possible, {_count(len(r.instrument_lines), 'instrument line')}")
    table = Table(["Element", "Z", "Amount", "Significance", "Detection limit"], "lrrrr")
    for i, z in enumerate(r.z):
        table.rows.append([symbol(int(z)), str(int(z)),
                           _cell(r.amounts, i, lambda v: significant(v, 4)),
                           _cell(r.significance, i, lambda v: fixed(v, 1) + " sigma"),
                           _cell(r.detection_limit, i, lambda v: significant(v, 2))])
    notes = ["Amount: multiple of the pure element's modelled lines; reduced chi-square "
             f"{fixed(r.reduced_chi_square, 2)}"]
    return Report(title, table, notes + calibration_notes(r.calibration, spectrum),
                  empty="No element found present.")


# -- quantification, fit, calibration -------------------------------------------------

_IDENTIFIED = {1: "yes", 0: "NO", -1: "not run"}


def quantification_report(q) -> Report:
    title = f"Quantification{_of(getattr(q, 'spectrum', None))}: {_count(len(q.z), 'analyte')}"
    table = Table(["Element", "Mass %", "± abs %", "± rel %", "Identified"], "lrrrl")
    for i, z in enumerate(q.z):
        f, u = float(q.fraction[i]), float(q.total_uncertainty[i])
        table.rows.append([symbol(int(z)), fixed(100 * f, 3), fixed(100 * f * u, 3),
                           fixed(100 * u, 2), _IDENTIFIED.get(int(q.identified[i]), "?")])
    if table.rows:
        table.rows.append(["Sum", fixed(100 * float(np.sum(q.fraction)), 3), "", "", ""])
    notes = ["± is the total uncertainty; Sum is of the analytes alone"]
    missing = [symbol(int(z)) for z, found in zip(q.z, q.identified) if found == 0]
    if missing:
        notes.append(f"Not identified in the spectrum: {', '.join(missing)}; the fraction shown "
                     "rests on no peak")
    if any(found == -1 for found in q.identified):
        notes.append("Identified: not run where a background was given")
    return Report(title, table, notes, empty="No analyte.")


def fit_report(r) -> Report:
    title = (f"Fit{_of(getattr(r, 'spectrum', None))}: {_count(len(r.z), 'element')}, "
             f"reduced chi-square {fixed(r.reduced_chi_square, 2)}")
    table = Table(["Element", "Z", "Amount", "± sd", "± rel %"], "lrrrr")
    for i, z in enumerate(r.z):
        a, sd = float(r.amount[i]), float(r.amount_sd[i])
        table.rows.append([symbol(int(z)), str(int(z)), significant(a, 4), significant(sd, 2),
                           fixed(100 * sd / a, 2) if a > 0 else "-"])
    return Report(title, table, ["Amount: multiple of the pure element's modelled lines; ± "
                                 "one standard deviation"], empty="No element.")


def calibration_report(c) -> Report:
    title = (f"Calibration: {_count(len(c.coefficients), 'coefficient')} (measured / modelled "
             "line intensity)")
    table = Table(["Element", "Certified %", "Coefficient", "RSD %", "Uncertainty %"], "lrrrr")
    for k in c.coefficients:
        found = k.coefficient > 0
        table.rows.append([symbol(k.z), fixed(100 * k.fraction, 3),
                           fixed(k.coefficient, 4) if found else "-",
                           fixed(100 * k.coefficient_rsd, 2) if found else "-",
                           fixed(100 * k.uncertainty, 2) if found else "-"])
    missing = [symbol(k.z) for k in c.coefficients if k.coefficient <= 0]
    notes = ([f"Not identified on the standard: {', '.join(missing)} (coefficient 0)"]
             if missing else [])
    return Report(title, table, notes, empty="No coefficient.")


# -- layered samples ------------------------------------------------------------

def _layer_composition(layer) -> str:
    parts = []
    for e in layer.elements:
        text = f"{e.element} {fixed(100 * e.fraction, 2)}"
        if e.solved:
            text += "±" + fixed(100 * e.fraction_uncertainty, 2)
        parts.append(text + " %")
    return ", ".join(parts)


def layers_report(r) -> Report:
    """The stack as assay quant --layers shows it: a row per layer from the
    surface down, ± where solved."""
    title = f"Layers{_of(getattr(r, 'spectrum', None))}: {_count(len(r.layers), 'layer')}"
    table = Table(["Layer", "Thickness um", "± um", "ug/cm2", "± ug/cm2",
                   "Composition (mass %)"], "lrrrrl")
    notes = []
    for i, layer in enumerate(r.layers, start=1):
        infinite = layer.thickness_um is None
        solved = layer.thickness_solved or any(e.solved for e in layer.elements)
        spread = not infinite and solved
        table.rows.append([
            f"{i} (solved)" if solved else str(i),
            "infinite" if infinite else significant(layer.thickness_um, 5),
            significant(layer.thickness_uncertainty_um, 3) if spread else "",
            "" if infinite else significant(layer.areal_density_ug_cm2, 5),
            significant(layer.areal_density_uncertainty_ug_cm2, 3) if spread else "",
            _layer_composition(layer)])
        notes += [f"Warning: layer {i} gives 99 % of the {e.element} lines of an infinitely "
                  f"thick layer from its top {significant(e.information_depth_um, 3)} um: "
                  "they say little of its thickness." for e in layer.elements
                  if e.information_depth_um is not None]
    if getattr(r, "disagreeing", None):
        notes.append(f"Warning: the stack misses the intensity of {', '.join(r.disagreeing)} "
                     "by over 3 sigma; given less weight (check its lines and the stack).")
    if getattr(r, "misfit", 0.0) > 0.0:
        notes.append(f"Misfit of the measured elements' intensities: {r.misfit:.2f} "
                     "(chi-square per degree of freedom)")
    notes.append("Standardless: the instrument's intensity scale alone sets the thicknesses."
                 if r.standardless else
                 "Calibrated with the given coefficients; elements no standard carries take "
                 "their mean.")
    return Report(title, table, notes, empty="No layer.")


# -- blocks of a map ------------------------------------------------------------

_PIXEL_STATUS = {1: "refused", 2: "bad counts", 3: "no counts", 4: "far above the total"}


def _spread(values: np.ndarray) -> tuple[float, float, float]:
    """Mean, least and greatest of the finite values (NaN for none)."""
    v = values[np.isfinite(values)]
    return (float(v.mean()), float(v.min()), float(v.max())) if v.size else (math.nan,) * 3


def block_report(b) -> Report:
    rows, cols, n = b.values.shape
    quantified = b.residual_fraction is not None
    status = np.asarray(b.status)
    title = (f"BlockResult: {rows} x {cols} pixels, {'mass fractions' if quantified else 'amounts'}"
             f" of {_count(n, 'element')}; {int(np.sum(status == 0))} analysed")
    scale = 100.0 if quantified else 1.0
    show = (lambda v: fixed(v, 3)) if quantified else (lambda v: significant(v, 4))
    names = ([symbol(int(z)) for z in b.z] if getattr(b, "z", None) is not None
             else [f"#{i + 1}" for i in range(n)])
    table = Table(["Element", "Mean %" if quantified else "Mean", "Least", "Greatest",
                   "Mean ± rel %" if quantified else "Mean sd"], "lrrrr")
    for i, name in enumerate(names):
        mean, low, high = _spread(b.values[..., i] * scale)
        spread = _spread(b.spreads[..., i] * (100.0 if quantified else 1.0))[0]
        table.rows.append([name, show(mean), show(low), show(high),
                           fixed(spread, 2) if quantified else significant(spread, 2)])
    return Report(title, table, _block_notes(b, status), empty="No element.")


def _block_notes(b, status: np.ndarray) -> list[str]:
    chi = b.reduced_chi_square[np.isfinite(b.reduced_chi_square)]
    notes = [f"Reduced chi-square: median {fixed(float(np.median(chi)), 2)} over the analysed "
             "pixels"] if chi.size else []
    left = [f"{int(np.sum(status == code))} {words}" for code, words in _PIXEL_STATUS.items()
            if np.any(status == code)]
    if left:
        notes.append("Not analysed: " + ", ".join(left))
    if b.failed and b.first_failure:
        notes.append(f"First refusal: {b.first_failure}")
    return notes


# -- plots ------------------------------------------------------------------------

def marker_lines(zs, lines: dict, offset_ev: float, gain_ev: float, net: np.ndarray,
                 peaks=None) -> list:
    """(label, energy in eV) of each element's main line: the first of its
    K, L and M lines (lines: {Z: [(name, energy in eV)]}, the strongest of
    each family, as Analyser results carry them) within the channels where
    the fit lies more than a count above the background (the first within the
    channels when none does), moved onto an identified peak that lies within
    half its width. net: fitted minus background per channel; peaks:
    (energies, widths) or None."""
    def channel(line) -> int:
        return round((line[1] - offset_ev) / gain_ev)

    markers = []
    for z in zs:
        inside = [line for line in lines.get(int(z), []) if 0 <= channel(line) < net.size]
        if inside:
            name, energy = next((line for line in inside if net[channel(line)] > 1.0), inside[0])
            markers.append((f"{symbol(int(z))} {name}", _on_peak(energy, peaks)))
    return markers


def _on_peak(energy: float, peaks) -> float:
    if peaks is None or len(peaks[0]) == 0:
        return energy
    centres, widths = np.asarray(peaks[0]), np.asarray(peaks[1])
    k = int(np.argmin(np.abs(centres - energy)))
    return float(centres[k]) if abs(centres[k] - energy) <= widths[k] / 2 else energy


_PLOTTED = {"identify": "identified elements", "quantify": "quantified analytes",
            "fit": "fitted elements", "quantify_layers": "the stack's elements"}


def _calibration(result, what: str):
    """The spectrum and the (offset, gain) in eV to draw it at, checked."""
    s = getattr(result, "spectrum", None)
    if s is None:
        raise NoResult(f"this {type(result).__name__} holds no spectrum to plot: only one "
                       f"that Analyser.{what} returned has its spectrum")
    for name in ("background", "fitted"):
        size = np.asarray(getattr(result, name)).size
        if size != s.counts.size:
            raise InvalidArgument(f"{name} has {size} channels, the spectrum {s.counts.size}")
    c = getattr(result, "calibration", None)
    # Identification moved onto a refined calibration fitted there: draw it there.
    if c is not None and c.reidentified:
        return s, c.offset_ev, c.gain_ev
    return s, s.offset_ev, s.gain_ev


def _axes(ax):
    if ax is None:
        import matplotlib.pyplot as plt
        return plt.subplots(figsize=(10, 4.5), layout="constrained")[1]
    if not (hasattr(ax, "plot") and hasattr(ax, "axvline")):
        raise InvalidType(f"ax must be a matplotlib Axes, not {type(ax).__name__}")
    return ax


def plot_fit(result, zs, what: str, ax=None, log: bool = True, peaks=None):
    """The spectrum's counts, the result's background and fitted spectrum
    against energy (keV), and a marker at the main line of each element of
    zs; what is the Analyser method that made the result. Returns the Axes."""
    s, offset, gain = _calibration(result, what)
    ax = _axes(ax)
    kev = (offset + gain * np.arange(s.counts.size, dtype=np.float64)) / 1000.0
    background, fitted = np.asarray(result.background), np.asarray(result.fitted)
    ax.plot(kev, s.counts, color="0.45", lw=0.7, drawstyle="steps-mid", label="measured")
    ax.plot(kev, background, color="tab:blue", lw=1.0, label="background")
    ax.plot(kev, fitted, color="tab:red", lw=1.0, label="fit")
    span = _frame(ax, s, kev, fitted, log)
    _mark(ax, marker_lines(zs, getattr(result, "lines", {}), offset, gain, fitted - background,
                           peaks), span)
    ax.set_title(f"{_name(s)}: {_PLOTTED[what]}")
    return ax


def _name(s) -> str:
    return os.path.basename(s.path) if s.path else (s.title or "spectrum")


def _mark(ax, markers: list, span_kev: float) -> None:
    """A dotted line and a label at each marker; labels closer than about
    their own width step down, so neighbours (Mg, Al, Si) stay readable."""
    level, previous = 0, -math.inf
    for label, energy in sorted(markers, key=lambda m: m[1]):
        x = energy / 1000.0
        level = (level + 1) % 3 if x - previous < 0.012 * span_kev else 0
        previous = x
        ax.axvline(x, color="tab:green", lw=0.7, ls=":")
        ax.text(x, 0.98 - 0.13 * level, label, transform=ax.get_xaxis_transform(), rotation=90,
                ha="right", va="top", fontsize=8, color="tab:green")


def _frame(ax, s, kev: np.ndarray, fitted: np.ndarray, log: bool) -> float:
    """Scales, limits up to the end of the fitted range, labels and legend;
    returns the width of the energy range shown (keV)."""
    fitted_channels = np.flatnonzero(fitted > 0)
    first = max(kev[0], 0.0)
    last = kev[fitted_channels[-1]] if fitted_channels.size else kev[-1]
    if last > first:
        ax.set_xlim(first, last)
    if log:
        ax.set_yscale("log")
        if np.any(s.counts > 0):
            ax.set_ylim(bottom=0.5)
    ax.set_xlabel("Energy (keV)")
    ax.set_ylabel("Counts per channel")
    ax.legend(loc="upper right", fontsize=8)
    return last - first if last > first else abs(kev[-1] - kev[0])
