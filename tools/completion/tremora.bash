# Bash completion for tremora, tremora-ctl, tremora-tfs and tremora-digitizer.
# Installed once per command name under share/bash-completion/completions.

_tremora_config_verbs="list-devices add-device modify-device remove-device device-info list-channels
  add-channel modify-channel remove-channel create-ring list-triggersets add-triggerset
  modify-triggerset remove-triggerset gps get set"

_tremora() {
    local cur prev i word verb=""
    cur=${COMP_WORDS[COMP_CWORD]}
    prev=${COMP_WORDS[COMP_CWORD-1]}
    if [[ $prev == --settings ]]; then
        COMPREPLY=($(compgen -f -- "$cur"))
        return
    fi
    for ((i = 1; i < COMP_CWORD; i++)); do
        word=${COMP_WORDS[i]}
        [[ $word == --settings ]] && { ((i++)); continue; }
        [[ $word == -* ]] && continue
        verb=$word
        break
    done
    case $verb in
        "")
            COMPREPLY=($(compgen -W "--settings --headless --version --help config init export export-event
              plot helicorder plot-event" -- "$cur"))
            ;;
        config)
            if ((i + 1 == COMP_CWORD)); then
                COMPREPLY=($(compgen -W "$_tremora_config_verbs" -- "$cur"))
            else
                COMPREPLY=($(compgen -W "--yes" -- "$cur"))
            fi
            ;;
        init)
            COMPREPLY=($(compgen -d -W "--network" -- "$cur"))
            ;;
        export | export-event | plot | plot-event | helicorder)
            COMPREPLY=($(compgen -f -- "$cur"))
            ;;
    esac
}

_tremora_ctl() {
    local cur prev
    cur=${COMP_WORDS[COMP_CWORD]}
    prev=${COMP_WORDS[COMP_CWORD-1]}
    case $prev in
        --settings | event-start) COMPREPLY=($(compgen -f -- "$cur")); return ;;
        status) COMPREPLY=($(compgen -W "--json" -- "$cur")); return ;;
    esac
    if ((COMP_CWORD >= 3)) && [[ ${COMP_WORDS[COMP_CWORD-2]} == event-start ]]; then
        COMPREPLY=($(compgen -d -- "$cur"))
        return
    fi
    COMPREPLY=($(compgen -W "--settings --version --help start stop exit query status backup event-start
      event-stop" -- "$cur"))
}

_tremora_tfs() {
    local cur prev
    cur=${COMP_WORDS[COMP_CWORD]}
    prev=${COMP_WORDS[COMP_CWORD-1]}
    case $prev in
        -d | --dir) COMPREPLY=($(compgen -d -- "$cur")); return ;;
        -o | --output) COMPREPLY=($(compgen -f -- "$cur")); return ;;
        -s | --start | -r | --rate | -c | --channels | -q | --quality) return ;;
    esac
    COMPREPLY=($(compgen -W "-d --dir -o --output -s --start -r --rate -c --channels -q --quality --version
      --help" -- "$cur"))
}

_tremora_digitizer() {
    local cur=${COMP_WORDS[COMP_CWORD]}
    if [[ ${COMP_WORDS[COMP_CWORD-1]} == --replay || ${COMP_WORDS[COMP_CWORD-1]} == --device ]]; then
        COMPREPLY=($(compgen -f -- "$cur"))
        return
    fi
    COMPREPLY=($(compgen -W "$(tremora-digitizer --help 2>/dev/null | grep -o -- '--[a-z-]*' | sort -u)" -- "$cur"))
}

complete -F _tremora tremora
complete -F _tremora_ctl tremora-ctl
complete -F _tremora_tfs tremora-tfs
complete -F _tremora_digitizer tremora-digitizer
