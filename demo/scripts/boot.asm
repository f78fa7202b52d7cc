; Module 0: the splash, the best score from the record store, the loading screen, then the title.
    set_word t0, 1500
    splash_show "splash", t0
    rms_load
    rms_get best, 0
    set_word score, 0
    ; The loading screen of the title module: a bar, a turning star, a dark background, a text.
    loading_background 16, 20, 48
    loading_bar_on
    loading_animation "loading", 0, 8, 1, 1
    loading_text "LOADING", 120, 120, 120
    set_word t0, 900
    loading_min_time t0
    call names
    load_module MOD_TITLE
    end
