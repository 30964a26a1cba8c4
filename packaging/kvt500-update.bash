# bash completion for kvt500-update: options, switches, and the serial ports
# that kvt500-update --list-ports finds.
_kvt500_update()
{
    local cur prev
    cur=${COMP_WORDS[COMP_CWORD]}
    prev=${COMP_WORDS[COMP_CWORD-1]}
    case $prev in
        --port)
            local ports
            ports=$(kvt500-update --list-ports 2>/dev/null | cut -d' ' -f1)
            COMPREPLY=($(compgen -W "$ports" -- "$cur"))
            [ ${#COMPREPLY[@]} -eq 0 ] && COMPREPLY=($(compgen -f -- "$cur"))
            return
            ;;
        --file)
            COMPREPLY=($(compgen -f -- "$cur"))
            return
            ;;
        --retries)
            COMPREPLY=($(compgen -W "0 1 3 5 10" -- "$cur"))
            return
            ;;
        --since)
            COMPREPLY=($(compgen -W "$(date +%F)" -- "$cur"))
            return
            ;;
    esac
    # The options as kvt500-update's table makes them (a test compares).
    local options="--port --ports-from --all --inventory --skip-current --jobs --max-failures --yes --retries --json --quiet --progress --info-only --file --list-ports --overview --history --csv --csv-separator --since --clear --checks --campaign --trace --tls-ca --tls-cert --tls-key --tls-key-pass --help --version"
    local switches="mf:+ mf:- cc:- cp:- cf:- f:+"
    COMPREPLY=($(compgen -W "$options $switches" -- "$cur"))
}
complete -F _kvt500_update kvt500-update
