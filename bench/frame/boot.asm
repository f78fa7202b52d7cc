; The whole-frame benchmark's package: module 0 names the resources and loads module 1.
    set_object_set "sprites"
    set_text_file "text"
    set_module_name "tiles"
    set_level_data "level"
    set_botlay_set "back"
    set_botlay_data "backlay"
    load_module 1
    end
