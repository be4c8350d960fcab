"""The demo section by section: each scene starts on a section boundary of the music's grid and
says what every port does in it, on which easing; time is written in bars and beats.
"""
from hits import LEAD_LIGHT, WHITE_OUT
from keys import (CITY, COOL, CROWN, DUSK, EMBER, FIELD, GOLD, IRIS, KALEIDO, NAVE, NEON, PRISM,
                  RADIAL_WIPE, SLIDE)
from text import CREDITS, GREETINGS_PAGES, TITLE
from timeline import Choreography

NAVE_LEAD = 2.0       # iWurstSineAmount at rest while the lead's notes light the nave
KALEIDO_PACE = 5.5     # units per second the kaleidoscope streams at
# Where along the axis each drop's flight starts, under its white-out: the distance its shots
# and the strength of their kicks were framed at, whatever pace the build-up before it ran at.
DROP_1_ENTRY = 74.06
KALEIDO_ENTRY = 295.88


def choreograph(grid):
    g = grid
    c = Choreography(g)
    bar = g.at
    logo = c["iPlomvarethBlendin"]

    # Rest state before anything moves.
    c["iBeatPumpAmount"].hold(0.0, 0.0)
    c["iGrain"].hold(0.0, 0.0)
    c["iWurstSineAmount"].hold(0.0, 0.5)
    logo.hold(0.0, 0.0)

    # --- Intro, the field: out of the dark, orbs drifting in a cool void with the planet of light
    # to the left; the title is written on; a cut on the bells' second phrase turns the camera to
    # the right; an iris opens on the city. ---
    first, end = g.section("intro")
    c.look(bar(first), FIELD, COOL)
    c["iFadeFromBlack"].glide(bar(first), 0.0)
    c["iFadeFromBlack"].hold(bar(first + 2), 1.0)
    c["iElements"].hold(bar(first), 5)
    c["iWurstSineAmount"].glide(bar(first), 0.2)
    c["iWurstSineAmount"].hold(bar(first + 4), 0.6)
    c.speed(bar(first), 0.8)
    c.shot(first, (0.0, 0.3, 0.0), first + 4.5, (0.5, 0.7, -1.0), ((-0.08, 0.02), (-0.18, 0.06)))
    c.shot(first + 4.5, (-0.6, 1.0, 0.0), end - 0.5, (-0.3, 0.6, -1.5), ((0.45, -0.08), (0.30, 0.0)))
    c.write_on(first + 2, TITLE, 2, 2, 1)
    c.bells(first, end)

    # --- Build-up, the city at dusk: the iris opens on the avenue, flown over low towards the
    # sun; on the riser the camera cranes up over the roofs; the roll's claps turn the colours. ---
    c.transition(end - 0.5, end + 0.25, CITY, IRIS, GOLD)
    first, end = g.section("build-up")
    c["iElements"].hold(bar(first - 0.5), 8)
    c["iWurstSineAmount"].hold(bar(first - 0.5), 0.6)
    c.speed(bar(first - 0.5), 3.0)
    c.speed(bar(first + 4), 5.0)
    c.speed(bar(end - 2), 8.0)
    c.speed(bar(end - 1), 11.0)
    c.shot(first - 0.5, (0.0, 1.0, 0.0), first + 4, (0.5, 2.3, 0.0), ((0.12, -0.04), (0.30, 0.02)))
    # Over the riser the cuts come faster, four bars, two, one, half a bar, into the drop.
    c.shot(first + 4, (1.0, 2.0, 0.0), end - 2, (0.2, 6.0, 0.0), ((-0.30, -0.04), (0.10, -0.30)))
    c.shot(end - 2, (1.3, 3.0, 0.0), end - 1, (-1.2, 4.6, 0.0), ((-0.45, -0.10), (0.30, -0.18)))
    c.shot(end - 1, (-0.6, 6.5, 0.0), end - 0.5, (0.3, 8.5, 0.0), ((0.20, -0.30), (-0.05, -0.40)))
    c.shot(end - 0.5, (0.0, 9.5, 0.0), end, (0.0, 9.8, 0.0), ((0.25, -0.42), (0.25, -0.42)))
    c.hits(first, end, 0.7, 0.9)
    c.tension(first, end)

    # --- Drop 1, the crown: a white-out on the crash, everything racing in ember light round the
    # core; a new shot every phrase, one of them cut on the fill before the second crash. From
    # off the axis (the orbit, the last shot outside the rings) the core sits on the frame's left
    # third, the capsules and rings streaming past in front; the lead's notes flare the rings. ---
    first, end = g.section("drop 1")
    c.look(bar(first), CROWN, EMBER)
    c["iElements"].hold(bar(first), 8)
    c["iElements"].hold(bar(first + 8), 10)
    c["iRingSize"].hold(bar(first), 4.3)
    c["iWurstSineAmount"].hold(bar(first), 0.55)
    c["iDisplacementSineAmount"].hold(bar(first), 0.12)
    c.speed(bar(first), 6.0, travelled=DROP_1_ENTRY)
    c.orbit(first, first + 4, 6.5, (30.0, 110.0), (4.0, 2.2))                # round the crown
    c.dolly(first + 4, (0.3, 0.4, 9.5), first + 7.5, (-0.5, 0.6, 6.5))       # down the axis
    c.dolly(first + 7.5, (0.7, -0.5, 4.6), first + 12, (-0.6, 0.6, 3.2))    # close to the core
    c.dolly(first + 12, (5.0, 2.9, 5.5), end - 0.5, (3.1, 4.9, 3.5))        # outside the rings
    # Each shot's kicks as strong as its framing lets them show: close to the core a kick
    # lights much of the frame, out along the axis without the rings little of it; lighter
    # still for the beats where a capsule streams past the lens.
    for shot_first, shot_end, kick in ((first, first + 4, 0.9), (first + 4, first + 7.5, 0.75),
                                       (first + 7.5, first + 11, 0.6),
                                       (first + 11, first + 11.5, 0.55), (first + 11.5, first + 12, 0.6),
                                       (first + 12, end, 1.2)):
        c.hits(shot_first, shot_end, kick, 0.9)
    c.flash(bar(first), WHITE_OUT)
    c.flash(g.crashes_in(bar(first) + 1.0, bar(end)))
    c.glints(first, end - 0.5, ("bell", "lead"))
    logo.hold(bar(first), LEAD_LIGHT)
    c.lead(first, end - 0.5)
    logo.hold(bar(end - 0.5), 0.0)

    # --- Breakdown, the nave: a radial wipe on the last fill; no drums; a slow tracking shot
    # down the aisle towards the windows, then a crane up under the arches; credits and
    # greetings written in light. ---
    c.transition(end - 0.5, end, NAVE, RADIAL_WIPE, DUSK)
    first, end = g.section("breakdown")
    c.flash(g.crashes_in(bar(first), bar(first) + 0.5))
    c["iElements"].hold(bar(first - 0.5), 6)
    c.speed(bar(first - 0.5), 0.9)
    c.shot(first - 0.5, (0.3, 0.9, 9.5), first + 8, (1.2, 2.2, 4.0), ((0.0, 0.12), (-0.55, 0.05)))
    c.shot(first + 8, (-1.0, 1.6, 0.0), first + 14, (0.8, 4.5, 0.0), ((0.55, 0.25), (0.2, -0.05)))
    c.shot(first + 14, (0.8, 4.5, 0.0), end - 0.5, (0.3, 0.9, 0.0), ((0.2, -0.05), (0.25, 0.05)))
    c.write_on(first + 1, CREDITS, 1.5, 2.5, 1)
    for k, page in enumerate(GREETINGS_PAGES):  # two bars a page, the last one shorter
        last = k + 1 == len(GREETINGS_PAGES)
        c.write_on(first + 6 + 2 * k, page, 0.5 if last else 0.75, 0.75 if last else 1.0, 0.25)
    c.hits(first, end, 0.8, 0.8)
    c.bells(first, end - 0.5)
    # The text holds iPlomvarethBlendin: the lead's notes light the rose window through the
    # capsules' bend, which the nave has no use for.
    c["iWurstSineAmount"].hold(bar(first), NAVE_LEAD)
    c.lead(first, end - 0.5, "iWurstSineAmount", NAVE_LEAD)

    # --- Build-up 2, the field in neon: a sliding wipe; few orbs, calm; PLOMVARETH assembles in
    # chrome, a letter on each step of the roll, and hands over to the drawn logo, which holds
    # until the drop. ---
    c.transition(end - 0.5, end + 0.25, FIELD, SLIDE, NEON)
    first, end = g.section("build-up 2")
    c["iElements"].hold(bar(first - 0.5), 3)
    # Over the last four bars the orbs crowd in, two bars at a time, into the drop.
    c["iElements"].hold(bar(end - 4), 5)
    c["iElements"].hold(bar(end - 2), 7)
    c["iWurstSineAmount"].hold(bar(first - 0.5), 0.6)
    # A crane down that pans across onto the planet of light; over the last four bars the cuts
    # come faster (two bars, one, half a bar) and the orbs rush past, then the camera holds its
    # breath for the last half bar before the drop.
    c.speed(bar(first - 0.5), 1.0)
    c.speed(bar(first + 4), 1.6)
    c.speed(bar(end - 2), 2.6)
    c.speed(bar(end - 1), 4.0)
    c.speed(bar(end - 0.5), 0.3)
    c.shot(first - 0.5, (-0.8, 1.8, 0.0), end - 4, (0.4, 0.5, 0.0), ((0.35, -0.12), (-0.20, -0.02)))
    c.shot(end - 4, (0.5, 0.2, 0.0), end - 2, (0.2, 0.35, -3.0), ((0.15, 0.10), (0.05, 0.04)))
    c.shot(end - 2, (-0.5, 1.2, 0.0), end - 1, (0.3, 0.9, -2.0), ((-0.25, -0.04), (-0.05, 0.0)))
    c.shot(end - 1, (0.4, 0.6, 0.0), end - 0.5, (0.0, 0.6, -1.5), ((0.20, 0.02), (0.0, 0.02)))
    c.shot(end - 0.5, (0.0, 0.6, 0.0), end, (0.0, 0.6, -0.1), ((0.0, 0.02), (0.0, 0.02)))
    c.hits(first, end, 0.6, 0.9)
    c.tension(first, end)
    letters = 10
    build_from, handover = bar(first + 2), bar(end - 3)
    rolls = [t for t in g.off_kick(g.claps) if build_from <= t < handover]
    if len(rolls) < letters:  # a thin roll: the letters come on the beats instead
        rolls = [build_from + k * (handover - build_from) / letters for k in range(letters)]
    picks = [rolls[round(i * (len(rolls) - 1) / (letters - 1))] for i in range(letters)]
    # Each letter flies in over a little more than half a beat from its clap.
    for i, t in enumerate(picks):
        logo.ramp(t, 1.0 + i)
        nxt = picks[i + 1] if i + 1 < letters else handover
        logo.hold(min(t + 0.3, nxt), 2.0 + i)
    # The chrome word stands complete for two beats, then the drawn logo takes its place at once,
    # on a clap, and holds clean until the drop.
    logo.hold(handover, 1.0 + letters)
    logo.hold(bar(end - 2.5), 2.0 + letters)

    # --- Drop 2, the kaleidoscope in prism colours, the whole drop: a white-out on the crash;
    # the camera off the axis, the core to one side; a cut on the fill; on the next crash the
    # camera dollies in with the core on the other side; on the last phrase it circles the core,
    # which stays off to one side of the frame. ---
    first, end = g.section("drop 2")
    c.look(bar(first), KALEIDO, PRISM)
    logo.hold(bar(first), LEAD_LIGHT)
    c["iWurstSineAmount"].hold(bar(first), 0.25)
    # The frames stream past slowly enough that the near ones do not sweep large parts of the
    # screen more than three times a second.
    c.speed(bar(first), KALEIDO_PACE, travelled=KALEIDO_ENTRY)
    c.shot(first, (1.8, 0.6, 11.0), first + 3.5, (1.2, -0.4, 6.0), ((0.42, 0.02), (0.30, 0.04)))
    c.shot(first + 3.5, (-2.0, 1.0, 4.0), first + 8, (-1.2, 1.5, 9.5), ((-0.50, -0.10), (-0.35, -0.05)))
    c.flash(bar(first), WHITE_OUT)
    c.flash(g.crashes_in(bar(first + 8), bar(first + 8) + 0.5))
    # The circle is cut on the pluck half a beat before the bar: the kick on the bar then lands
    # on its steady picture.
    circle_from = first + 12 - 0.5 / g.beats_per_bar
    c.shot(first + 8, (-1.8, -0.6, 11.0), circle_from, (-1.3, 0.3, 7.5), ((-0.42, -0.02), (-0.32, -0.04)))
    c.circle(circle_from, end - 0.5, 3.4, (200.0, 290.0), (5.5, 3.6), (0.0, 0.0, 0.0), (0.45, 0.0))
    # The kaleidoscope's neon answers less than the city: its stripes of light fill the frame,
    # and a kick that lit them as much swung a quarter of the screen on every beat (with the
    # lead's and the plucks' notes between, up to 4.5 times a second). Its kicks are a little over
    # half, its claps lighter too (most of all on the circle, where the core's lit jewel and the
    # rings sweep the frame); the jewel's beat and the haze carry them (the lens does not punch
    # here: see zelvorine.frag).
    for shot_first, shot_end, kick, clap in ((first, first + 8, 0.55, 0.7),
                                             (first + 8, circle_from, 0.55, 0.7),
                                             (circle_from, end - 0.5, 0.55, 0.5)):
        c.hits(shot_first, shot_end, kick, clap)
    c.hits(end - 0.5, end, 0.6, 0.6)  # under the iris, both worlds answer
    c.lead(first, end - 0.5)
    c.glints(first, circle_from, ("pluck",))
    c.glints(circle_from, end - 0.5, ("pluck",), 0.5)
    logo.hold(bar(end - 0.5), 0.0)

    # --- Outro, the city again in its gold: an iris on the last fill, the crash flashes; a
    # rising crane across the avenue, the low sun to the left, and the logo signs on. Then the
    # last move: half the windows go out, the camera climbs over the towers and turns away from
    # the sun while an iris closes round the whole logo, which stands alone on black, flares on
    # the last note and fades out with the music. ---
    c.transition(end - 0.5, end, CITY, IRIS, GOLD)
    first, end = g.section("outro")
    c.flash(g.crashes_in(bar(first), bar(first) + 0.5))
    c["iElements"].hold(bar(first - 0.5), 10)
    c["iElements"].hold(bar(first + 4), 4)
    c.changes.add(bar(first + 4))
    c["iWurstSineAmount"].hold(bar(first - 0.5), 1.0)
    c.speed(bar(first - 0.5), 2.0)
    c.shot(first - 0.5, (-1.3, 2.2, 0.0), first + 4, (1.1, 5.0, 0.0), ((0.80, -0.28), (0.45, -0.24)))
    c.shot(first + 4, (1.1, 5.0, 0.0), end, (0.2, 15.0, 0.0), ((0.45, -0.24), (0.60, 0.10)))
    logo.glide(bar(first + 1), 0.0)
    logo.hold(bar(first + 2), 1.0)
    logo.glide(bar(end - 1), 1.0)
    logo.hold(g.end, 0.0)
    c["iFadeFromBlack"].glide(bar(first + 5), 1.0)
    c["iFadeFromBlack"].hold(bar(end - 1), 0.0)
    c.hits(first, end, 0.6)
    # The last note lights the logo once more.
    c["iBeatPumpAmount"].ramp(bar(end - 1), 1.0)
    c["iBeatPumpAmount"].hold(bar(end - 1) + 0.8, 0.0)
    c.bells(first, end)
    c.speed(g.end, 0.0)
    return c

