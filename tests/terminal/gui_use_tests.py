"""The terminal GUI as a new user meets it: small laid-out programs run by
kel in a tmux pane, driven by keys and mouse reports, their screens checked
row by row, and after each the terminal as it was before.

Unlike gui_tests.py these scripts leave system/view/platform/mouse-event?
as it starts (false): clicks must work without it.

run-terminal-tests.py runs these with the drivers of gui_tests.py.
"""

import os
import re
import pty
import select
import subprocess
import time

import gui_tests

HEADER = "Kel []\n"
TITLE = "─ Kel: untitled ─"


def tests(Tmux, Failure):
    run, rows, expect_rows, click, expect_restored = gui_tests.screen_helpers(Tmux, Failure, header=HEADER)

    def wait_until(terminal, condition, what):
        deadline = time.monotonic() + gui_tests.WAIT_SECONDS
        while not condition():
            if time.monotonic() > deadline:
                raise Failure(f"{what}:\n" + "\n".join(rows(terminal, attributes=True)))
            time.sleep(0.05)

    def window_top(terminal):
        """The row of the window's title (output printed above it moves
        an inline window down)."""
        for index, row in enumerate(rows(terminal)):
            if row.startswith("─ "):
                return index
        raise Failure("no window title on the screen:\n" + terminal.screen())

    def report(terminal, text):
        """Mouse reports as a terminal sends them in the 1006 form."""
        terminal.type_text(text)

    # A window shows its title on its first row; clicks reach the faces
    # without mouse-event? (the terminal is asked for presses and drags, not
    # every motion); the focus option chooses the face typing goes to; a
    # field's on-change hears every key that changes its text.
    def test_use_title_clicks_focus_and_change(kel, home):
        script = """view [
	title "Form"
	f: field on-change [print ["f" face/text]]
	g: field focus on-change [print ["g" face/text]]
	button "Quit" [unview]
]
print ["after" mold f/text mold g/text]
"""
        with run(kel, home, script) as terminal:
            expect_rows(terminal, 0, ["─ Form " + "─" * 22, "", "                       Quit"])
            wait_until(terminal, lambda: terminal.pane("mouse_button_flag") == "1" and
                       terminal.pane("mouse_sgr_flag") == "1" and terminal.pane("mouse_all_flag") == "0",
                       "the terminal is not asked for presses and drags (not every motion) in the 1006 form")
            terminal.type_text("ab")
            terminal.wait_for("g ab")
            terminal.keys("Home")
            terminal.type_text("x")
            terminal.wait_for("g xab")
            click(terminal, 2, window_top(terminal) + 2)
            terminal.type_text("z")
            terminal.wait_for("f z")
            click(terminal, 24, window_top(terminal) + 2)
            terminal.wait_for('after "z" "xab"')
            expect_restored(terminal)

    # A field's text longer than the field scrolls inside it, its caret in
    # sight; Home, End and Delete edit it; a disabled field takes no keys.
    def test_use_field_keys(kel, home):
        script = """view [f: field 6 "abc" return d: field 6 "off" disabled button "Done" [unview]]
print ["text" mold f/text]
"""
        with run(kel, home, script) as terminal:
            expect_rows(terminal, 2, [" abc"])
            terminal.type_text("defgh")
            expect_rows(terminal, 2, [" defgh"])
            terminal.keys("Home")
            expect_rows(terminal, 2, [" abcdef"])
            terminal.keys("DC")
            expect_rows(terminal, 2, [" bcdefg"])
            terminal.keys("End")
            expect_rows(terminal, 2, [" defgh"])
            if "\x1b[4m" not in rows(terminal, attributes=True)[2]:
                raise Failure("the field shows no extent:\n" + "\n".join(rows(terminal, True)))
            terminal.keys("Tab")
            terminal.keys("Enter")
            terminal.wait_for('text "bcdefgh"')
            expect_restored(terminal)

    # A press with no motion before it starts a drag; the dragged face
    # follows the pointer off its old cells and on-drop hears where it
    # ended.
    def test_use_drag(kel, home):
        script = """view [size 30x8 b: box 3x2 loose on-drop [print ["dropped" face/offset]] button "Quit" [unview]]
"""
        with run(kel, home, script) as terminal:
            terminal.wait_for("Quit")
            report(terminal, "\x1b[<0;3;3M\x1b[<32;6;4M\x1b[<32;12;6M\x1b[<0;12;6m")
            terminal.wait_for("dropped 10x4")
            terminal.keys("Escape")
            expect_restored(terminal)

    # Windows shown with view/no-wait: closing one leaves do-events running
    # for the other.
    def test_use_two_windows(kel, home):
        script = """a: view/no-wait [text "A" button "close A" [unview/only a]]
b: view/no-wait [text "B" button "close B" [unview/only b]]
do-events
print "loop ended"
"""
        with run(kel, home, script) as terminal:
            terminal.wait_for("close B")
            terminal.keys("Space")
            terminal.wait_for("close A")
            time.sleep(0.3)
            if "loop ended" in terminal.screen():
                raise Failure("the loop ended while a window was open:\n" + terminal.screen())
            terminal.keys("Space")
            terminal.wait_for("loop ended")
            expect_restored(terminal)

    # Ctrl-C in a dialog over a window halts the dialog: it goes, the
    # window under it is drawn again and takes the keys, and its own Quit
    # ends the program's view.
    def test_use_ctrl_c_in_a_dialog(kel, home):
        script = """view [button "Open" [alert "Hello there" print "alert returned"] button "Quit" [unview]]
print "main ended"
"""
        with run(kel, home, script) as terminal:
            terminal.wait_for("Open")
            terminal.keys("Space")
            terminal.wait_for("Hello there")
            terminal.keys("C-c")
            terminal.wait_for("alert returned")
            expect_rows(terminal, 1, [TITLE, "", " Open  Quit"])
            terminal.keys("Tab")
            terminal.keys("Space")
            terminal.wait_for("main ended")
            expect_restored(terminal)

    # Esc in a dialog closes the dialog only, leaving nothing of it on the
    # screen; the file dialog fits a terminal of 80x24, its buttons in
    # sight.
    def test_use_file_dialog_fits_and_escape(kel, home):
        os.makedirs(os.path.join(home, "files", "sub"))
        for name in ("a.txt", "b.kel"):
            open(os.path.join(home, "files", name), "w").close()
        script = f"""change-dir %{home}/files/
view [button "Open" [print ["chose" mold request-file]] button "Quit" [unview]]
print "main ended"
"""
        # The terminal is 80x24 from the start: a resize sent while kel
        # starts could reach it after the dialog is laid out, which is not
        # what this test is about.
        with run(kel, home, script, width=80, height=24) as terminal:
            terminal.wait_for("Open")
            terminal.keys("Space")
            terminal.wait_for("Please choose a file:")
            # The title comes first; the frame may still be reaching the
            # terminal, so wait for all of it rather than read it once.
            wait_until(terminal, lambda: any("Open" in row and "Cancel" in row for row in rows(terminal)[:24]),
                       "the dialog's buttons are not in sight")
            wait_until(terminal, lambda: any("a.txt" in row for row in rows(terminal))
                       and any("sub/" in row for row in rows(terminal)),
                       "the dialog does not list the folder")
            terminal.keys("Escape")
            terminal.wait_for("chose none")
            wait_until(terminal, lambda: not any("Folders" in row or "Cancel" in row for row in rows(terminal)),
                       "the dialog left remains")
            terminal.keys("Tab")
            terminal.keys("Space")
            terminal.wait_for("main ended")
            expect_restored(terminal)

    # A text list shows its data as it is after remove, take, clear and
    # append.
    def test_use_text_list_follows_its_data(kel, home):
        script = """view [
	l: text-list 10x4 data ["a" "b" "c" "d"] return
	button "remove" [remove l/data] button "take" [take/last l/data]
	button "clear" [clear l/data] button "append" [append l/data "z"]
]
"""
        with run(kel, home, script) as terminal:
            expect_rows(terminal, 2, [" a", " b", " c", " d"])
            click(terminal, 2, 7)
            expect_rows(terminal, 2, [" b", " c", " d", ""])
            click(terminal, 9, 7)
            expect_rows(terminal, 2, [" b", " c", "", ""])
            click(terminal, 22, 7)
            expect_rows(terminal, 2, [" b", " c", " z", ""])
            click(terminal, 15, 7)
            expect_rows(terminal, 2, ["", "", "", ""])
            terminal.keys("Escape")
            expect_restored(terminal)

    # Full screen: what an actor prints and an actor's error are not lost:
    # the status line shows them, and they are on the normal screen once
    # the GUI ends.
    def test_use_full_screen_output(kel, home):
        script = """view/flags [button "print" [print "hello from actor"] button "fail" [1 / 0] button "quit" [unview]] 'fullscreen
print "after"
"""
        with run(kel, home, script) as terminal:
            terminal.wait_for("quit")
            terminal.keys("Space")
            terminal.wait_for("hello from actor")
            terminal.keys("Tab")
            terminal.keys("Space")
            terminal.wait_for("*** Math Error: attempt to divide by zero")
            terminal.keys("Tab")
            terminal.keys("Space")
            at = terminal.wait_for("after")
            shown = rows(terminal)
            if shown[at - 4:at] != ["hello from actor", "*** Math Error: attempt to divide by zero",
                                   "*** Where: /", "*** Near : [1 / 0]"]:
                raise Failure("the printed lines did not reach the normal screen:\n" + terminal.screen())
            expect_restored(terminal)

    # A terminal resize reaches on-resize with the new size, and
    # system/view/screens/1/size follows.
    def test_use_resize(kel, home):
        script = """view/options [t: text 24 "?" button "quit" [unview]] [actors: object [
	on-resize: func [face event][t/text: form reduce [event/offset system/view/screens/1/size]]
]]
"""
        with run(kel, home, script) as terminal:
            terminal.wait_for("quit")
            terminal.tmux(["resize-window", "-t", "kel", "-x", "50", "-y", "20"])
            terminal.wait_for("50x20 50x20")
            terminal.keys("Escape")
            expect_restored(terminal)

    # SIGTERM in inline mode: the shell's next lines come below the GUI.
    def test_use_sigterm_below_the_gui(kel, home):
        script = """view [f: field "abc" return text "row two" return text "row three"]
"""
        with run(kel, home, script) as terminal:
            terminal.wait_for("row three")
            shell = int(terminal.pane("pane_pid"))
            with open(f"/proc/{shell}/task/{shell}/children") as children:
                os.kill(int(children.read().split()[0]), 15)
            at = terminal.wait_for("(ended)")
            if "row three" not in "".join(rows(terminal)[:at]):
                raise Failure("the shell wrote over the GUI:\n" + terminal.screen())
            expect_restored(terminal)

    # A window taller than the terminal scrolls to keep the focused face in
    # sight; focus never goes to a face on a hidden tab.
    def test_use_tall_window_scrolls(kel, home):
        fields = " ".join(f'field "f{i}"' for i in range(1, 13))
        script = f"""view [below {fields}]
"""
        with run(kel, home, script) as terminal:
            terminal.tmux(["resize-window", "-t", "kel", "-y", "10"])
            terminal.wait_for("f1")
            for _ in range(8):
                terminal.keys("Tab")
            wait_until(terminal, lambda: "f9" in rows(terminal)[int(terminal.pane("cursor_y"))],
                       "the focused field is not in sight")
            terminal.keys("Escape")
            expect_restored(terminal)

    # Every style of the layout, driven by keys: a slider moves with the
    # arrows and shows its value, a toggle shows its state, a scroller, a
    # drop list opens with Down and chooses with the arrows, an area takes
    # several lines, a calendar moves by days, a tab panel shows every tab
    # title and switches with the arrows; check and radio as before.
    def test_use_every_style(kel, home):
        script = """view [
	s: slider 30 t: toggle "Bold" return
	sc: scroller 12x1 dl: drop-list 10 data ["apple" "pear" "plum"] return
	a: area 12x3 c: calendar data 1-Feb-2024 ck: check "Check" rd: radio "Radio" return
	tp: tab-panel 24x4 ["One" [text "first"] "Two" [text "second"] "Three" [text "third"]] return
	button "Quit" [unview]
]
print ["values" s/data t/data sc/data dl/selected dl/text mold a/text]
print ["more" c/data ck/data rd/data tp/selected]
"""
        with run(kel, home, script) as terminal:
            expect_rows(terminal, 2, [" █" + "─" * 24 + "   0% Bold", "", " ◀█░░░░░░░░░▶ apple    ▼"])
            terminal.keys("Right", "Right")
            expect_rows(terminal, 2, [" ━━█" + "─" * 22 + "   8% Bold"])
            terminal.keys("Tab", "Space")
            wait_until(terminal, lambda: re.search(r"\x1b\[(\d+;)*7mBold", "".join(rows(terminal, True))),
                       "the toggle is not on")
            terminal.keys("Tab", "Down", "Down", "Enter")
            expect_rows(terminal, 4, [" ◀█░░░░░░░░░▶ pear     ▼"])
            terminal.keys("Tab")
            terminal.type_text("one")
            terminal.keys("Enter")
            terminal.type_text("two")
            expect_rows(terminal, 6, [" one          Feb 2024   ☐ Check ○ Radio", " two          Th 1"])
            terminal.keys("Tab", "Right", "Down")
            expect_rows(terminal, 7, [" two          Fr 9"])
            terminal.keys("Tab", "Space", "Tab", "Space")
            expect_rows(terminal, 6, [" one          Feb 2024   🞕 Check ◉ Radio"])
            expect_rows(terminal, 12, ["  One │ Two │ Three ─────", "  first"])
            terminal.keys("Tab", "Right", "Right")
            expect_rows(terminal, 13, ["  third"])
            terminal.keys("Tab", "Enter")
            terminal.wait_for('values 8.34% true 0.0 2 pear "one^/two"')
            terminal.wait_for("more 9-Feb-2024 true true 3")
            expect_restored(terminal)

    # Tab panels and rich text show the terminal's own colours unless the
    # layout gives one; face colours stay in the 256-colour palette on a
    # terminal of 24-bit colour.
    def test_use_colours(kel, home):
        script = """view [tp: tab-panel ["One" [text "first"]] rich-text data [b "rich" /b] return panel 200.100.50 [text "warm"] button "Quit" [unview]]
"""
        path = os.path.join(home, "gui.kel")
        with open(path, "w", encoding="utf-8") as file:
            file.write(HEADER + script)
        with Tmux(kel, home, width=60, shell=f'clear; COLORTERM=truecolor "$KEL" {path}; stty -a; echo "(ended)"; sleep 60') as terminal:
            terminal.wait_for("Quit")
            shown = "".join(rows(terminal, attributes=True))
            if "48;5;231" in shown or "48;5;15" in shown or "107m" in shown:
                raise Failure("a stock white background is painted:\n" + "\n".join(rows(terminal, True)))
            if "48;5;167" not in shown or "48;2;" in shown:
                raise Failure("the panel's colour is not the palette's:\n" + "\n".join(rows(terminal, True)))
            terminal.keys("Escape")
            expect_restored(terminal)

    # to image! of a shown face pictures its cells.
    def test_use_face_to_image(kel, home):
        script = """view [b: base 4x2 255.0.0 button "img" [i: to image! b print ["image" i/size pick i 1]] button "q" [unview]]
"""
        with run(kel, home, script) as terminal:
            terminal.wait_for("img")
            terminal.keys("Space")
            terminal.wait_for("image 4x2 255.0.0.0")
            terminal.keys("Escape")
            expect_restored(terminal)

    def read_until(descriptor, wanted, collected):
        """Reads what kel wrote to the terminal until it holds wanted."""
        deadline = time.monotonic() + gui_tests.WAIT_SECONDS
        while wanted not in collected:
            ready, _, _ = select.select([descriptor], [], [], 0.1)
            if time.monotonic() > deadline:
                raise Failure(f"waited for {wanted!r}; got {bytes(collected)!r}")
            if ready:
                chunk = os.read(descriptor, 4096)
                if not chunk:
                    raise Failure(f"output ended before {wanted!r}")
                collected.extend(chunk)

    def test_use_cursor_answer_read_in_raw_mode(kel, home):
        """A terminal that answers the cursor query late (after the window has
        closed): the answer is read while the terminal is still raw, so it is
        never echoed nor left for the shell."""
        path = os.path.join(home, "gui.kel")
        with open(path, "w", encoding="utf-8") as file:
            file.write('Kel []\nview [button "ok" [print "bye" unview]]\nprint "after"\n')
        main, secondary = pty.openpty()
        process = subprocess.Popen([kel, path], stdin=secondary, stdout=secondary, stderr=subprocess.DEVNULL,
                                   env=dict(os.environ, HOME=home, TERM="xterm"), start_new_session=True)
        os.close(secondary)
        collected = bytearray()
        try:
            read_until(main, b"\x1b[6n", collected)
            os.write(main, b"\x1b[1;1R")
            read_until(main, b"ok", collected)
            os.write(main, b"\r")
            read_until(main, b"bye", collected)
            read_until(main, b"\x1b[6n", collected)
            time.sleep(0.1)  # a slow terminal
            os.write(main, b"\x1b[3;1R")
            read_until(main, b"after", collected)
            process.wait(gui_tests.WAIT_SECONDS)
            deadline = time.monotonic() + 0.3
            while time.monotonic() < deadline:
                ready, _, _ = select.select([main], [], [], 0.05)
                if ready:
                    try:
                        chunk = os.read(main, 4096)
                    except OSError:
                        break
                    if not chunk:
                        break
                    collected.extend(chunk)
        finally:
            if process.poll() is None:
                process.kill()
                process.wait()
            os.close(main)
        if b"3;1R" in collected[collected.find(b"bye"):]:
            raise Failure(f"the answer was echoed after the GUI: {bytes(collected[-120:])!r}")

    return [test_use_title_clicks_focus_and_change, test_use_field_keys, test_use_drag, test_use_two_windows,
            test_use_ctrl_c_in_a_dialog, test_use_file_dialog_fits_and_escape, test_use_text_list_follows_its_data,
            test_use_full_screen_output, test_use_resize, test_use_sigterm_below_the_gui,
            test_use_tall_window_scrolls, test_use_every_style, test_use_colours, test_use_face_to_image,
            test_use_cursor_answer_read_in_raw_mode]
