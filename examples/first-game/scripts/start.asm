; Module 0: runs first. It names the files of the game's module and loads it. Each load empties
; the tile set's name (set_module_name): a later switch to another module names every file again.
    set_object_set "sprites"    ; sprites.bin, with its pictures sprites0.png and sprites1.png
    set_text_file "text"        ; text.txt
    set_module_name "tiles"     ; the tile set tiles.png (and the level tiles.bin, unless named next)
    set_level_data "level"      ; the level level.bin
    set_word score, 0           ; a new game starts with no points
    load_module 1               ; loads module 1 behind the loading screen and runs it
    end                         ; this object's work is done
